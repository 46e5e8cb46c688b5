// The walk in a real JVM: this small test-only JNI library holds the engine;
// a Java main (MarcheJvm) hands it the host object, a subclass of the
// library's host class (HoteMarche). The engine makes each native call
// through JNI (Call*Method, which the JVM dispatches into libtsnative, under
// -Xcheck:jni), and the host's prompt methods ask the engine, through a
// native of this library, for the answers the walk drew.
//
// Beds: the test module (linked here, the very file libtsnative loads by
// path), and the PC/SC stack with the virtual card through OpenSC, directly
// or through p11-kit's proxy, driven through the stack's pilot
// (tests/carte/pile_carte.py) inside the private namespaces the JVM runs in.
#include <jni.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "marche.h"
#include "materiel_module.h"
#include "module_test.h"

// Runs the walk's engine inside a JVM and reports the outcome of each native call it makes. The
// engine calls the host layer, which looks up a method on the Java host object, invokes it and
// turns the return value or exception into an Issue. While that call is still running, the host's
// prompt and log methods come back through the exported natives, and a file-level pointer leads
// them to the same layer, where the scripted answers and the Issue being filled are held. On the
// card beds, a second class sends physical events to a pilot process over two pipes and reads the
// cards' state from their JSON files. The layer pointer must therefore be set before the walk
// starts and cleared when it ends.
extern char** environ;

namespace {

// Written with slashes, the form FindClass takes. lance uses this class to tell a result code from
// any other failure.
constexpr const char* CLASSE_EXCEPTION = "iaik/pkcs/pkcs11/wrapper/PKCS11Exception";

// ---- The host layer: native calls through JNI ----
class CoucheJni : public scenarios::Couche {
public:
    // Keeps env and hote as given, without a global reference. Both hold only for the native call
    // that received them and on its thread, so this object must not outlive that call.
    CoucheJni(JNIEnv* env, jobject hote, std::string module, bool moduleDeTest)
        : env_(env), hote_(hote), module_(std::move(module)), moduleDeTest_(moduleDeTest) {}
    const char* nom() const override { return "jvm"; }

    // Resets the test module first, so that each preparation starts from the same state, then
    // binds only if asked. Connection must come before initialisation; the first of the two that
    // fails ends the preparation with its name and result code in *erreur.
    bool prepare(bool lier, std::string* erreur) override {
        if (moduleDeTest_) mt_reinitialise();
        if (!lier) return true;
        for (const char* m : {"connecte", "initialiseLibrairie"}) {
            scenarios::Issue i = m == std::string("connecte") ? connecte("module") : initialise();
            // An Issue without errors is required as well as CKR_OK: a prompt or a leaked code
            // during binding is recorded there even when the call itself returns normally.
            if (!i.fait || i.rv != CKR_OK || !i.erreurs.empty()) {
                *erreur = std::string(m) + ": " + scenarios::nomCode(i.rv) + (i.erreurs.empty() ? "" : " " + i.erreurs[0]);
                return false;
            }
        }
        return true;
    }

    // Loads the script, then makes the call. The answers are consumed from inside lance, when the
    // host's prompt methods come back through invite.
    scenarios::Issue appelle(const std::string& methode, const std::vector<scenarios::Reponse>& reponses) override {
        reponses_.assign(reponses.begin(), reponses.end());
        return lance(methode, nullptr);
    }
    // The argument is ignored: the path given at construction is used. With the script emptied, a
    // prompt raised while connecting is recorded as an error.
    scenarios::Issue connecte(const std::string&) override {
        reponses_.clear();
        return lance("connecte", &module_);
    }
    scenarios::Issue initialise() override {
        reponses_.clear();
        return lance("initialiseLibrairie", nullptr);
    }

    // A prompt method of the host, asking for its answer.
    jobjectArray invite(JNIEnv* env, const scenarios::InviteVue& vue, size_t nbTextes, bool octets) {
        // Recorded before the script is checked, so that an unexpected prompt also shows in the
        // outcome.
        issue_.invites.push_back(vue);
        scenarios::Reponse r;
        // This default goes back when the script has no matching answer. In a mismatch the
        // expected answer stays at the front of the queue, so lance also reports it as not asked
        // for.
        r.entier = -1;
        if (reponses_.empty()) {
            issue_.erreurs.push_back("invite hors script: " + vue.methode);
        } else if (reponses_.front().methode != vue.methode) {
            issue_.erreurs.push_back("invite " + vue.methode + " alors que le script attend " + reponses_.front().methode);
        } else {
            r = reponses_.front();
            reponses_.pop_front();
            // Remembers each code before the library receives it, so that log lines written later
            // in the same call are already checked against it.
            for (const auto& t : r.textes)
                if (t && !t->empty()) secrets_.push_back(*t);
            // Runs while the native call is still waiting in the prompt, so that its effects are
            // in place before the library reads the answer.
            if (r.gestes) r.gestes();
        }
        // {Integer, char[]..., byte[]}, as the library reads it.
        jclass objet = env->FindClass("java/lang/Object");
        jclass entier = env->FindClass("java/lang/Integer");
        jmethodID valueOf = env->GetStaticMethodID(entier, "valueOf", "(I)Ljava/lang/Integer;");
        // Slot 0 holds the Integer, the texts follow, and the bytes come last. With nbTextes = 2
        // and octets true the length is 4: texts at 1 and 2, bytes at 3. Slots start null and stay
        // so when the answer has nothing for them.
        jobjectArray t = env->NewObjectArray(static_cast<jsize>(1 + nbTextes + (octets ? 1 : 0)), objet, nullptr);
        jobject i = env->CallStaticObjectMethod(entier, valueOf, static_cast<jint>(r.entier));
        // Returns with the exception still pending, so that it is raised in the Java caller; the
        // array calls below are not permitted in that state.
        if (env->ExceptionCheck()) return nullptr;
        env->SetObjectArrayElement(t, 0, i);
        env->DeleteLocalRef(i);
        for (size_t k = 0; k < nbTextes; ++k) {
            // An absent text leaves a null slot, while an empty one gives a char[] of length zero.
            // The two are different answers.
            if (k >= r.textes.size() || !r.textes[k]) continue;
            const std::string& s = *r.textes[k];
            jcharArray c = env->NewCharArray(static_cast<jsize>(s.size()));
            std::vector<jchar> u(s.begin(), s.end());
            // Goes through unsigned char to avoid sign extension: where char is signed, byte 0xE9
            // copied directly would become 0xFFE9 instead of 0x00E9.
            for (size_t j = 0; j < s.size(); ++j) u[j] = static_cast<unsigned char>(s[j]);
            env->SetCharArrayRegion(c, 0, static_cast<jsize>(u.size()), u.data());
            env->SetObjectArrayElement(t, static_cast<jsize>(1 + k), c);
            env->DeleteLocalRef(c);
        }
        if (octets && r.valeur) {
            jbyteArray b = env->NewByteArray(static_cast<jsize>(r.valeur->size()));
            env->SetByteArrayRegion(b, 0, static_cast<jsize>(r.valeur->size()),
                                    reinterpret_cast<const jbyte*>(r.valeur->data()));
            env->SetObjectArrayElement(t, static_cast<jsize>(1 + nbTextes), b);
            env->DeleteLocalRef(b);
        }
        env->DeleteLocalRef(objet);
        env->DeleteLocalRef(entier);
        return t;
    }

    // Called by the host's log native during a call, so the line is attached to the Issue of the
    // call in progress.
    void journal(int niveau, const std::string& texte) {
        issue_.journal.emplace_back(niveau, texte);
        if (contientSecret(texte)) issue_.erreurs.push_back("un code saisi figure dans une ligne de journal");
    }

private:
    JNIEnv* env_;
    jobject hote_;
    std::string module_;
    bool moduleDeTest_;
    // Answers still to be given, in the order the prompts must come.
    std::deque<scenarios::Reponse> reponses_;
    // Outcome of the current call: reset by lance, then filled by invite and journal while the
    // call runs.
    scenarios::Issue issue_;
    // Codes handed out since this layer was built. The list is not emptied between calls, so a
    // code typed in one call is still looked for in the next ones.
    std::vector<std::string> secrets_;

    // The text without its result codes written in hexadecimal
    // ("0x80000009" holds "0000", a code of the test module's bed).
    static std::string sansCodesRetour(const std::string& t) {
        std::string r;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
                // Skips the prefix and its digits, then steps back one because the loop adds one.
                // In "0x1F;" i goes 0, 2, 4, 3, and the next turn copies the ";" at 4.
                i += 2;
                while (i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i]))) ++i;
                --i;
                continue;
            }
            r += t[i];
        }
        return r;
    }

    bool contientSecret(const std::string& texte) const {
        // Codes shorter than 4 characters are not searched for, since they could match by chance
        // inside other numbers. "1234" is just long enough to be checked.
        for (const std::string& s : secrets_)
            if (s.size() >= 4 && texte.find(s) != std::string::npos) return true;
        return false;
    }

    // Makes one native call on the host and gathers its whole outcome. A non-null chemin selects
    // the signature taking a String; otherwise the method name decides between a byte[] result and
    // none. Prompts and log lines re-enter this object during the call and write to issue_, so it
    // is reset before the call and returned only after the script has been checked.
    scenarios::Issue lance(const std::string& methode, const std::string* chemin) {
        issue_ = scenarios::Issue{};
        JNIEnv* env = env_;
        jclass classe = env->GetObjectClass(hote_);
        const bool octets = methode == "lectureObjetDonneesApplicatives" || methode == "modificationObjetDonneesApplicatives";
        const char* signature = chemin ? "(Ljava/lang/String;)V" : octets ? "()[B" : "()V";
        jmethodID m = env->GetMethodID(classe, methode.c_str(), signature);
        env->DeleteLocalRef(classe);
        if (m == nullptr) {
            // A failed lookup leaves a NoSuchMethodError pending, which must be cleared before any
            // further JNI call.
            env->ExceptionClear();
            issue_.fait = false;
            issue_.erreurs.push_back("methode native introuvable: " + methode);
            return issue_;
        }
        jobject retour = nullptr;
        if (chemin) {
            jstring j = env->NewStringUTF(chemin->c_str());
            env->CallVoidMethod(hote_, m, j);
            env->DeleteLocalRef(j);
        } else if (octets) {
            retour = env->CallObjectMethod(hote_, m);
        } else {
            env->CallVoidMethod(hote_, m);
        }
        // The call's outcome: a PKCS11Exception, or a normal return.
        jthrowable e = env->ExceptionOccurred();
        if (e != nullptr) {
            // The exception is cleared before it is examined, because FindClass and the method
            // calls below may not run while one is pending. The local reference e keeps the object
            // reachable.
            env->ExceptionClear();
            jclass pkcs11 = env->FindClass(CLASSE_EXCEPTION);
            jclass jeClasse = env->GetObjectClass(e);
            jclass throwable = env->FindClass("java/lang/Throwable");
            jmethodID message = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
            jstring texte = static_cast<jstring>(env->CallObjectMethod(e, message));
            // If toString itself throws, its exception is dropped and the text stays empty, so
            // that the error code can still be read.
            if (env->ExceptionCheck()) env->ExceptionClear();
            std::string t;
            if (texte) {
                const char* c = env->GetStringUTFChars(texte, nullptr);
                t = c ? c : "";
                if (c) env->ReleaseStringUTFChars(texte, c);
                env->DeleteLocalRef(texte);
            }
            if (contientSecret(sansCodesRetour(t)))
                issue_.erreurs.push_back(methode + ": un code saisi figure dans le texte de l'exception");
            // A PKCS11Exception is an ordinary outcome whose code becomes rv. Any other throwable
            // means the call did not run as a Cryptoki operation, so fait turns false and the text
            // is kept as an error.
            if (pkcs11 && env->IsInstanceOf(e, pkcs11)) {
                jmethodID code = env->GetMethodID(pkcs11, "getErrorCode", "()J");
                issue_.rv = static_cast<CK_RV>(env->CallLongMethod(e, code));
                if (env->ExceptionCheck()) env->ExceptionClear();
            } else {
                issue_.fait = false;
                issue_.erreurs.push_back(methode + ": " + t);
            }
            if (env->ExceptionCheck()) env->ExceptionClear();
            env->DeleteLocalRef(pkcs11);
            env->DeleteLocalRef(jeClasse);
            env->DeleteLocalRef(throwable);
            env->DeleteLocalRef(e);
        }
        // A null result leaves valeur unset, whereas an empty byte[] sets it to an empty vector.
        if (retour) {
            jbyteArray b = static_cast<jbyteArray>(retour);
            std::vector<CK_BYTE> v(static_cast<size_t>(env->GetArrayLength(b)));
            if (!v.empty()) env->GetByteArrayRegion(b, 0, static_cast<jsize>(v.size()), reinterpret_cast<jbyte*>(v.data()));
            issue_.valeur = v;
            env->DeleteLocalRef(retour);
        }
        // Leftover answers mean that the library prompted less than the script expected. They are
        // reported, then dropped so that they cannot answer the next call's prompts.
        if (!reponses_.empty())
            issue_.erreurs.push_back("hote: " + std::to_string(reponses_.size()) + " reponse(s) du script jamais demandee(s)");
        reponses_.clear();
        return issue_;
    }
};

// The layer of the walk in progress, or null outside one. The static natives of the host class
// receive no pointer to it and find it here.
CoucheJni* g_couche = nullptr;

// ---- The PC/SC stack's bed, through its pilot ----
class MaterielCarte : public marche::Materiel {
public:
    // The pilot must be running before any command is sent, and the proxy, if there is one, is
    // declared before the PC/SC stack is asked for. A refusal of "pcsc" is only printed;
    // construction goes on.
    MaterielCarte(const std::string& pilote, const std::string& dossier, const std::string& proxy)
        : dossier_(dossier) {
        profil_.nom = proxy.empty() ? "OpenSC" : "OpenSC par le proxy p11-kit";
        // OpenSC on this card: the counters known only from its own refusals,
        // a reader gone kept as an empty slot, the unblocking code checked at
        // C_InitPIN; pcscd to restart; logins and sessions not readable here.
        profil_.drapeauxCompteurs = false;
        profil_.slotsGardes = true;
        profil_.deblocageAInitPIN = true;
        profil_.redemarrage = true;
        profil_.ecritureObjet = false;
        profil_.gestesSousToutesInvites = false;
        // The only capability here that depends on the route: true for OpenSC used directly, false
        // through the proxy.
        profil_.reconnexion = proxy.empty();
        profil_.redemarrageAuxLecteurs = true;
        profil_.connexionLisible = false;
        profil_.sessionsLisibles = false;
        // A call on the card stack runs APDUs through pcscd to the card's
        // emulator: measured at well under a second a call, under a second
        // and a half when OpenSC re-reads the card after an event.
        profil_.borneSecondes = 8.0;
        demarrePilote(pilote);
        if (!proxy.empty()) commande("proxy " + proxy, nullptr);
        std::string e;
        if (!commande("pcsc", &e)) std::fprintf(stderr, "marche: pcsc: %s\n", e.c_str());
    }
    ~MaterielCarte() override {
        // Asks the pilot to end and waits for its reply, then closes the pipes before waitpid: a
        // pilot still reading its input then meets end of file instead of waiting for more. The
        // card files are removed last; the log stays in the folder.
        commande("fin", nullptr);
        if (entree_ >= 0) close(entree_);
        if (sortie_) std::fclose(sortie_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        for (int c = 0; c < marche::NB_CARTES; ++c) std::remove(fichier(c).c_str());
    }

    const marche::Profil& profil() const override { return profil_; }

    // Sends only the commands needed to bring every card out and every reader back, as tracked in
    // dans_ and branche_. The card files are rewritten after the removals, which restores codes,
    // counters and value.
    bool prepare(std::string* erreur) override {
        // Fresh cards in the walk's starting places.
        for (int c = 0; c < marche::NB_CARTES; ++c)
            if (dans_[c]) commande("retire " + nom(c), nullptr), dans_[c] = false;
        for (int l = 0; l < marche::NB_LECTEURS; ++l)
            if (!branche_[l]) commande(std::string("rebranche ") + lettre(l), nullptr), branche_[l] = true;
        for (int c = 0; c < marche::NB_CARTES; ++c) ecritCarte(c);
        // C1 goes in once OpenSC has seen every card out (the walk's start).
        (void)erreur;
        return true;
    }

    bool geste(const marche::Geste& g, std::string* erreur) override {
        std::string ligne = g.mot;
        // Readers are numbered in the walk but lettered for the pilot: "L2" becomes 'A' + 1, so
        // "insere C1 L2" is sent as "insere C1 B". Other arguments pass unchanged. Arguments must
        // not be empty, since their first character is read.
        for (const std::string& a : g.args) ligne += " " + (a[0] == 'L' ? std::string(1, lettre(a[1] - '1')) : a);
        if (!commande(ligne, erreur)) return false;
        // The tracked state changes only once the pilot has accepted the command. The digit in the
        // first argument gives the index: "C2" is card 1, and "L1" is reader 0.
        if (g.mot == "retire") dans_[g.args[0][1] - '1'] = false;
        if (g.mot == "insere") dans_[g.args[0][1] - '1'] = true;
        if (g.mot == "debranche") branche_[g.args[0][1] - '1'] = false;
        if (g.mot == "rebranche") branche_[g.args[0][1] - '1'] = true;
        return true;
    }

    // Gives 16 digits for cards 0 to 8; card 0 is 5453000000000001.
    std::string serie(int carte) const override { return "545300000000000" + std::to_string(carte + 1); }

    std::string code(const std::string& mot) const override {
        // This bed's codes: digits the card pads to 8 bytes; a wrong code is
        // 8 digits long, as long as the unblocking code must be.
        if (mot == "PORTEUR") return "1234";
        if (mot == "NOUVEAU") return "4321";
        if (mot == "FAUX") return "87654321";
        if (mot == "DEBLOCAGE") return "12345678";
        return "";
    }

    std::vector<CK_BYTE> valeurInitiale(int carte) const override {
        // Only the last byte depends on the card, 0x31 for card 0 and 0x32 for card 1, so a value
        // read from the wrong card is noticed.
        return {0x4B, 0x4F, 0x52, static_cast<CK_BYTE>(0x31 + carte)};
    }

    // Answering false means "cannot be read here", in agreement with connexionLisible and
    // sessionsLisibles in the profile.
    bool connexion(int, int*) override { return false; }
    bool sessions(int, unsigned long*) override { return false; }

    bool essais(int carte, bool deblocage, int* n) override {
        const std::string etat = litEtat(carte);
        // Finds the code's key, then the first counter after it. The quotes belong to the search,
        // so that a digit inside the serial number or the label does not match. The counter's own
        // key is 17 characters long, and atoi skips the space that follows.
        const size_t p = etat.find(deblocage ? "\"2\"" : "\"1\"");
        if (p == std::string::npos) return false;
        const size_t q = etat.find("\"essaisRestants\":", p);
        if (q == std::string::npos) return false;
        *n = std::atoi(etat.c_str() + q + 17);
        return true;
    }

    bool codePorteurEst(int carte, const std::string& mot, bool* oui) override {
        const std::string etat = litEtat(carte);
        const size_t p = etat.find("\"1\"");
        // Passes npos on when the key is missing, so that one test covers both searches. The 11
        // characters skipped below are the searched text itself, space included.
        const size_t q = p == std::string::npos ? p : etat.find("\"valeur\": \"", p);
        if (q == std::string::npos) return false;
        const size_t debut = q + 11, fin = etat.find('"', debut);
        *oui = etat.substr(debut, fin - debut) == code(mot);
        return true;
    }

    bool valeur(int carte, std::vector<CK_BYTE>* v) override {
        const std::string etat = litEtat(carte);
        const size_t q = etat.find("\"korData\": \"");
        if (q == std::string::npos) return false;
        const size_t debut = q + 12, fin = etat.find('"', debut);
        const std::string h = etat.substr(debut, fin - debut);
        v->clear();
        // Reads two hexadecimal digits per byte: "4b4f" gives 0x4B, 0x4F. A last digit without a
        // partner is ignored.
        for (size_t i = 0; i + 1 < h.size(); i += 2) v->push_back(static_cast<CK_BYTE>(std::stoul(h.substr(i, 2), nullptr, 16)));
        return true;
    }

private:
    marche::Profil profil_;
    std::string dossier_;
    // Stays -1 when no pilot was started, and the destructor then has nothing to wait for.
    pid_t pid_ = -1;
    // Write end of the pilot's standard input; sortie_ reads its standard output.
    int entree_ = -1;
    std::FILE* sortie_ = nullptr;
    // Which cards are in a reader, as far as the accepted commands tell. None is at the start,
    // while the readers begin plugged in.
    bool dans_[marche::NB_CARTES] = {};
    bool branche_[marche::NB_LECTEURS] = {true, true};

    static char lettre(int l) { return static_cast<char>('A' + l); }
    static std::string nom(int c) { return "C" + std::to_string(c + 1); }
    std::string fichier(int c) const { return dossier_ + "/" + nom(c) + ".json"; }

    // Reads the file anew at each call, since the state changes as the card is used. A missing
    // file gives an empty text, in which the searches find nothing, so the callers answer false.
    std::string litEtat(int c) const {
        std::ifstream f(fichier(c));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    void ecritCarte(int c) {
        // The codes reach the card through its state file only.
        std::ofstream f(fichier(c));
        char hex[16];
        std::string k;
        for (CK_BYTE b : valeurInitiale(c)) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            k += hex;
        }
        // The readers above search for literal text, so the key names and the single space between
        // colon and quote must stay as written here.
        f << "{\"serie\": \"" << serie(c) << "\", \"libelle\": \"CARTE " << (c + 1) << "\", \"codes\": {"
          << "\"1\": {\"valeur\": \"" << code("PORTEUR") << "\", \"essaisMax\": 3, \"essaisRestants\": 3}, "
          << "\"2\": {\"valeur\": \"" << code("DEBLOCAGE") << "\", \"essaisMax\": 3, \"essaisRestants\": 3}}, "
          << "\"korData\": \"" << k << "\"}";
    }

    void demarrePilote(const std::string& pilote) {
        // The folder of the cards' files and of the pilot's log.
        mkdir(dossier_.c_str(), 0700);
        int versPilote[2], depuisPilote[2];
        // Leaves entree_ and sortie_ unset, so that later commands answer "pilote absent".
        if (pipe(versPilote) != 0 || pipe(depuisPilote) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, versPilote[0], 0);
        posix_spawn_file_actions_adddup2(&actions, depuisPilote[1], 1);
        // The pilot must not keep the parent's ends. Holding the write end of its own input, it
        // would not see end of file when the parent closes its side.
        posix_spawn_file_actions_addclose(&actions, versPilote[1]);
        posix_spawn_file_actions_addclose(&actions, depuisPilote[0]);
        const std::string journal = dossier_ + "/pile.log";
        posix_spawn_file_actions_addopen(&actions, 2, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> a = {"/usr/bin/python3", pilote, "--dossier", dossier_};
        std::vector<char*> argv;
        // argv points into the strings of a, which must stay alive and unchanged until posix_spawn
        // returns.
        for (std::string& s : a) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the pilot's ends. If it kept the write end of the output pipe, fgets
        // in commande would block instead of seeing end of file once the pilot is gone.
        close(versPilote[0]);
        close(depuisPilote[1]);
        entree_ = versPilote[1];
        sortie_ = fdopen(depuisPilote[0], "r");
    }

    // Sends one line and waits for one line back, so commands and replies stay paired. erreur may
    // be null when the caller does not need the reason. Each reply must fit in the buffer, or its
    // remainder would be taken as the answer to the next command.
    bool commande(const std::string& ligne, std::string* erreur) {
        if (entree_ < 0 || !sortie_) {
            if (erreur) *erreur = "pilote absent";
            return false;
        }
        const std::string l = ligne + "\n";
        // Written straight to the descriptor, so there is no buffer to flush before waiting for
        // the reply.
        if (write(entree_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            if (erreur) *erreur = "pilote muet";
            return false;
        }
        char tampon[4096];
        if (!std::fgets(tampon, sizeof tampon, sortie_)) {
            if (erreur) *erreur = "pilote muet apres " + ligne;
            return false;
        }
        std::string r = tampon;
        while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
        // Accepts "ok" alone or followed by a space and details; "okay" would be a refusal. Any
        // other reply becomes the error text.
        if (r == "ok" || r.rfind("ok ", 0) == 0) return true;
        if (erreur) *erreur = r;
        return false;
    }
};

// Copies element i into a std::string and releases the JVM's characters and the local reference at
// once. The element must be a non-null string.
std::string proprietaire(JNIEnv* env, jobjectArray args, jsize i) {
    jstring s = static_cast<jstring>(env->GetObjectArrayElement(args, i));
    const char* c = env->GetStringUTFChars(s, nullptr);
    std::string r = c ? c : "";
    if (c) env->ReleaseStringUTFChars(s, c);
    env->DeleteLocalRef(s);
    return r;
}

scenarios::InviteVue vue(JNIEnv* env, jstring methode, jlongArray messages, jint action, jcharArray serie,
                         jbyteArray valeur) {
    // Null arrays leave their field unset and empty ones set it to an empty value, so the engine
    // can tell a missing serial or value from an empty one.
    scenarios::InviteVue v;
    const char* m = env->GetStringUTFChars(methode, nullptr);
    v.methode = m ? m : "";
    if (m) env->ReleaseStringUTFChars(methode, m);
    if (messages) {
        std::vector<jlong> l(static_cast<size_t>(env->GetArrayLength(messages)));
        if (!l.empty()) env->GetLongArrayRegion(messages, 0, static_cast<jsize>(l.size()), l.data());
        for (jlong x : l) v.messages.push_back(static_cast<CK_ULONG>(x));
    }
    v.action = action;
    if (serie) {
        std::vector<jchar> c(static_cast<size_t>(env->GetArrayLength(serie)));
        if (!c.empty()) env->GetCharArrayRegion(serie, 0, static_cast<jsize>(c.size()), c.data());
        std::string s;
        // Keeps the low 8 bits of each unit, the reverse of the widening in invite: 0x00E9 becomes
        // byte 0xE9.
        for (jchar x : c) s += static_cast<char>(x & 0xFF);
        v.serie = s;
    }
    if (valeur) {
        std::vector<CK_BYTE> b(static_cast<size_t>(env->GetArrayLength(valeur)));
        if (!b.empty()) env->GetByteArrayRegion(valeur, 0, static_cast<jsize>(b.size()), reinterpret_cast<jbyte*>(b.data()));
        v.valeur = b;
    }
    return v;
}

}  // namespace

extern "C" {

// MarcheJvm.lance(hote, lit, module, pilote, dossier, proxy, options...): the walk's status.
JNIEXPORT jint JNICALL Java_fr_tarvel_kor3_test_marche_MarcheJvm_lance(JNIEnv* env, jclass, jobject hote,
                                                                      jobjectArray args) {
    const jsize n = env->GetArrayLength(args);
    // The first five entries are required and options start at index 5. Too few entries gives
    // status 2, as does an option that cannot be read.
    if (n < 5) return 2;
    const std::string lit = proprietaire(env, args, 0), module = proprietaire(env, args, 1),
                      pilote = proprietaire(env, args, 2), dossier = proprietaire(env, args, 3),
                      proxy = proprietaire(env, args, 4);
    std::vector<std::string> options;
    for (jsize i = 5; i < n; ++i) options.push_back(proprietaire(env, args, i));
    marche::Options o;
    std::string erreur;
    if (!marche::litOptions(options, &o, &erreur)) {
        std::fprintf(stderr, "marche: %s\n", erreur.c_str());
        return 2;
    }
    const bool moduleDeTest = lit == "module";
    CoucheJni couche(env, hote, module, moduleDeTest);
    // Set before the walk starts, since the first native call may already prompt or log through
    // it.
    g_couche = &couche;
    int statut = 2;
    if (moduleDeTest) {
        marche::MaterielModule materiel;
        statut = marche::lance(couche, materiel, o);
    } else {
        // The proxy path is passed on only for the "proxy" bed; any other name except "module"
        // reaches OpenSC directly. Leaving the block destroys materiel, which stops the pilot
        // before the status is returned.
        MaterielCarte materiel(pilote, dossier, lit == "proxy" ? proxy : std::string());
        statut = marche::lance(couche, materiel, o);
    }
    g_couche = nullptr;
    return statut;
}

// HoteMarche.invite(...): the answer to one prompt, as the prompt method returns it.
JNIEXPORT jobjectArray JNICALL Java_fr_tarvel_kor3_test_marche_HoteMarche_invite(JNIEnv* env, jclass, jstring methode,
                                                                                 jlongArray messages, jint action,
                                                                                 jcharArray serie, jbyteArray valeur,
                                                                                 jint nbTextes, jboolean octets) {
    if (!g_couche) return nullptr;
    // Passes the env of this call, which belongs to the thread running the prompt, and not the one
    // stored in the layer.
    return g_couche->invite(env, vue(env, methode, messages, action, serie, valeur), static_cast<size_t>(nbTextes),
                            octets != JNI_FALSE);
}

JNIEXPORT void JNICALL Java_fr_tarvel_kor3_test_marche_HoteMarche_journal(JNIEnv* env, jclass, jint niveau,
                                                                         jstring texte) {
    // Lines logged outside a walk have no Issue to join and are dropped. During a walk, a null
    // text is recorded as an empty line.
    if (!g_couche) return;
    std::string t;
    if (texte) {
        const char* c = env->GetStringUTFChars(texte, nullptr);
        t = c ? c : "";
        if (c) env->ReleaseStringUTFChars(texte, c);
    }
    g_couche->journal(niveau, t);
}

}  // extern "C"
