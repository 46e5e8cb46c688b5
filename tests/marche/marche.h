// The random walk of a holder and their hardware, checked against a model of
// the cards after every step. One engine and one model for every bed (the
// programmable test module, the PC/SC stack with the virtual card through
// OpenSC, directly or through p11-kit's proxy) and every host (the JVM
// stand-in, a real JVM): a bed supplies the hardware's gestures and what can
// be read back of the cards, a host supplies the native calls, as the
// scenario table's layers do (scenarios::Couche), so that a walk's steps are
// the table's own words and a failing walk, shrunk, prints as one of its rows.
//
// How a step is checked. Before each native call the model runs the same
// procedure on its own cards (marche.cpp, one function per flow, written
// from what the controller does) and draws, prompt by prompt, the answers
// and the gestures made while a prompt is open; that gives the prompts the
// library must show, in order, with their messages and serial numbers, and
// the result it must end with. The host then makes the call with those
// answers, and the engine compares: prompts, result, value, the cards' state
// as the bed reads it (logins, counters, codes, values, sessions per slot),
// codes in logs or exceptions, the call's time.
#ifndef MARCHE_H
#define MARCHE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scenarios.h"

namespace marche {

constexpr int NB_LECTEURS = 2;
constexpr int NB_CARTES = 2;

// A gesture of the holder on the hardware, in the table's words:
// "retire C1", "insere C1 L2", "debranche L1", "rebranche L1", and on a bed
// with a PC/SC daemon "redemarre" (the daemon restarted).
struct Geste {
    std::string mot;
    std::vector<std::string> args;
    std::string texte() const;
};

// One prompt's answer, as the table writes it after `invite GENRE`.
struct Reponse {
    std::string genre;
    std::vector<std::string> mots;  // a literal code keeps its opening quote: "\"12"
    std::vector<Geste> gestes;      // made before answering
};

// One step of a walk: a gesture between calls, or a native call with the
// answers to its prompts (taken in order while the prompts match).
struct Pas {
    enum Genre { GESTE, APPEL, CONNECTE, INITIALISE } genre = APPEL;
    Geste geste;
    std::string methode;
    std::vector<Reponse> reponses;
};

// What a bed is, for the model: facts learnt from the module's behaviour.
struct Profil {
    std::string nom;
    // The token's counter flags follow the tries left (COUNT_LOW below the
    // maximum, FINAL_TRY at one, LOCKED at none), so the PIN prompt's message
    // is known; false where the module learns the counters only from its own
    // refusals (OpenSC on this card) and the message is not checked.
    bool drapeauxCompteurs = true;
    // An unplugged reader's slot stays, as an empty reader (OpenSC), rather
    // than disappearing (CKR_SLOT_ID_INVALID).
    bool slotsGardes = false;
    // The SO login takes any code, C_InitPIN checks it (OpenSC's
    // init_pin_in_so_session).
    bool deblocageAInitPIN = false;
    // The module writes a data object's value (OpenSC answers
    // CKR_FUNCTION_NOT_SUPPORTED to C_SetAttributeValue on this card).
    bool ecritureObjet = true;
    // Gestures only under the prompts after which the library lists the
    // slots again (reader, card, removal): OpenSC sees a card pulled only
    // when it lists its slots or fails to reach the card, so under a PIN
    // prompt the moment it notices depends on OpenSC's own event handling,
    // which the model does not follow. The test module sees every gesture
    // at once: there the walk makes them under every prompt.
    bool gestesSousToutesInvites = true;
    // connecte again during a walk. Through p11-kit's proxy each binding
    // hands out a function list of its own: the sessions of the one before
    // are beyond the library's registry (it forgets another list's handles)
    // and keep the holder's login, which the model does not follow.
    bool reconnexion = true;
    // A PC/SC daemon the walk may restart. OpenSC may log the holder in
    // again by itself once the daemon is back (it keeps the PIN it was
    // given and presents it to the card reset): whether a login outlived
    // the restart is not known beforehand. The walk then asks the state
    // (etatConnexionCarte), allows both answers, and the model takes the one
    // given; to keep that one question enough, a restart is made with at
    // most one card in the readers plugged in.
    bool redemarrage = false;
    // Unplugging or plugging back a reader restarts the daemon (pcscd drops
    // or adds a configured reader no other way): every card is reset, and
    // OpenSC may still hold a login the card has forgotten (its reads of the
    // private object then fail, CKR_GENERAL_ERROR). After a restart between
    // calls the walk asks the state and, a login still shown, pulls and puts
    // back that card, which brings both to the same state; under a prompt it
    // restarts the daemon only while nobody is logged in.
    bool redemarrageAuxLecteurs = false;
    // The bed reads the login state and the sessions open on a slot.
    bool connexionLisible = true;
    bool sessionsLisibles = true;
    // Longest a native call may take, the prompts' own time left out.
    double borneSecondes = 2.0;
    unsigned long longueurMin = 4, longueurMax = 8;
};

// The hardware of a bed.
class Materiel {
public:
    virtual ~Materiel() = default;
    virtual const Profil& profil() const = 0;
    // The walk's starting hardware: L1 holding C1, L2 empty, C2 outside,
    // every code at its default, every counter full, each card's KOR_DATA
    // at its starting value. False and the reason when it cannot be had.
    // (A bed whose module sees pulls late, redemarrageAuxLecteurs, leaves
    // C1 out: the walk puts it in once the module has looked.)
    virtual bool prepare(std::string* erreur) = 0;
    virtual bool geste(const Geste& g, std::string* erreur) = 0;
    // The 16 bytes of a card's serial number as the module reports it.
    virtual std::string serie(int carte) const = 0;
    // A code word's text on this bed (PORTEUR, NOUVEAU, FAUX, DEBLOCAGE).
    virtual std::string code(const std::string& mot) const = 0;
    virtual std::vector<CK_BYTE> valeurInitiale(int carte) const = 0;
    // What the bed reads of a card; false: it cannot tell.
    virtual bool connexion(int carte, int* etat) = 0;  // 0 none, 1 holder, 2 SO
    virtual bool essais(int carte, bool deblocage, int* n) = 0;
    virtual bool codePorteurEst(int carte, const std::string& mot, bool* oui) = 0;
    virtual bool valeur(int carte, std::vector<CK_BYTE>* v) = 0;
    virtual bool sessions(int lecteur, unsigned long* n) = 0;
    // Resident memory of the process, in KiB (0: unknown).
    virtual unsigned long rssKio() const;
};

// What a walk reports, for the short run's line and the long run's report.
struct Bilan {
    unsigned long pas = 0, appels = 0, invites = 0, gestes = 0;
    std::vector<std::pair<std::string, unsigned long>> parOperation, parGeste, parResultat;
    unsigned long violations = 0;
    double plusLongAppel = 0;
    void compte(std::vector<std::pair<std::string, unsigned long>>& t, const std::string& cle);
};

// A sample along the run, for the plot: step, sessions open, RSS.
struct Echantillon {
    unsigned long pas;
    unsigned long sessions;
    unsigned long rssKio;
};

struct Options {
    std::uint64_t graine = 0;
    bool graineDonnee = false;  // otherwise drawn afresh, and printed
    unsigned long nbPas = 200;  // steps of one walk
    unsigned long nbMarches = 1;
    double dureeSecondes = 0;   // > 0: walks until that much time has passed
    bool reduire = true;        // shrink a failing walk
    std::string rejoue;         // a file holding a walk to replay (a table row)
    std::string echantillons;   // file of samples (step sessions rss), or none
    unsigned long periodeEchantillon = 1000;
    std::string bilan;          // file of the report's counts, or none
};

// Runs walks through `couche` on `materiel`; prints each walk's seed, a
// failing walk's steps, its shrunk row, and the counts. 0 when every walk
// held, 1 otherwise.
int lance(scenarios::Couche& couche, Materiel& materiel, const Options& options);

// Reads the walk options common to every host: --graine N, --pas N,
// --marches N, --duree S, --rejoue FICHIER, --sans-reduction,
// --echantillons FICHIER, --bilan FICHIER. False and the reason on a bad one.
bool litOptions(const std::vector<std::string>& arguments, Options* options, std::string* erreur);

// Seconds on a steady clock.
double maintenant();

}  // namespace marche

#endif
