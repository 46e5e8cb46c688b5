// Windows test programs must end with no thread but the one that exits.
//
// Wine on i686 (8.0 here) kills the threads still alive when a process ends
// with SIGQUIT, and now and then its own handler for that signal faults (it
// runs with the thread's %gs cleared), faults again in its SIGSEGV handler,
// and the process dies from SIGSEGV after the program's verdict. A program
// holding none of our code (a second thread waiting on the first, as
// GoogleTest's thread-local watcher does) dies so about once in 150 runs
// under load. So no Windows test program keeps a thread to its exit, and
// this check makes a thread left behind a failure on every run instead of a
// crash on a few.
#ifndef GARDE_FILS_H
#define GARDE_FILS_H

// Registers the check, made once every exit handler registered after it has
// run: the process's other threads get some time to end (a thread that was
// told to stop, GoogleTest's watcher of a thread that ended); any still alive
// then is named on stderr and the process ends with 3. Call it before main,
// from a static initialiser, so that it runs after every static destructor.
void gardeFilsALaSortie();

#endif
