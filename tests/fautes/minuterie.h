// Time limit of one run: a run that has not ended when its time is up is a
// hang. The watch names the run on stderr and ends the process at once with
// a failure, since a hung flow cannot be stopped from outside.
#ifndef MINUTERIE_H
#define MINUTERIE_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace minuterie {

inline std::atomic<long long>& echeance() {
    static std::atomic<long long> e{0};  // ms since the steady clock's epoch; 0: no run under way
    return e;
}

inline char* description() {
    static char texte[256];
    return texte;
}

inline long long maintenant() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The watch: a thread looking at the deadline, stopped and joined when the
// process ends (a Windows test program must end with no other thread).
class Veille {
public:
    Veille() {
        echeance();  // built first, hence destroyed after the thread is joined
        description();
        fil_ = std::thread([this] {
            while (!arret_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                long long e = echeance().load();
                if (e != 0 && maintenant() > e) {
                    std::fprintf(stderr, "\nTIME LIMIT: run did not end: %s\n", description());
                    std::fflush(stderr);
                    std::_Exit(3);
                }
            }
        });
    }
    ~Veille() {
        arret_.store(true);
        fil_.join();
    }
    Veille(const Veille&) = delete;
    Veille& operator=(const Veille&) = delete;

private:
    std::atomic<bool> arret_{false};
    std::thread fil_;
};

// Starts the watch the first time; it lives as long as the process.
inline void arme(const char* quoi, int secondes) {
    static Veille veille;
    echeance().store(0);
    std::snprintf(description(), 256, "%s", quoi);
    echeance().store(maintenant() + 1000LL * secondes);
}

inline void desarme() { echeance().store(0); }

}  // namespace minuterie

#endif
