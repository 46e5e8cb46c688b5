// Layout of the Cryptoki records the library exchanges with a module on
// Windows: 1-byte packing, 32-bit CK_ULONG, pointers of the architecture.
// The expected offsets are worked out by hand from the PKCS#11 v2 record
// definitions. They are checked twice: at compile time on the records as the
// library sees them (through tsnative.h), and at run time on the bytes a
// 1-byte-packed module DLL actually writes and reads, addressed only by the
// hand-computed offsets.
//
// Usage: disposition_cryptoki MODULE_DLL
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "garde_fils.h"
#include "module_test.h"
#include "tsnative.h"

namespace {

// Registered before main: the program must end alone.
const bool garde = (gardeFilsALaSortie(), true);

// Pointer width is the one thing that varies between the two architectures. Expected values that
// depend on it are written in terms of P, so a single table serves both: the second function
// pointer sits at byte 10 on x86_64 and at byte 6 on i686.
constexpr size_t P = sizeof(void*);
static_assert(P == 8 || P == 4, "x86_64 or i686");

// Scalars: every CK_ULONG-based type is 32 bits on Windows.
static_assert(sizeof(CK_ULONG) == 4 && sizeof(CK_RV) == 4 && sizeof(CK_FLAGS) == 4, "CK_ULONG de 32 bits");
static_assert(sizeof(CK_SLOT_ID) == 4 && sizeof(CK_SESSION_HANDLE) == 4 && sizeof(CK_OBJECT_HANDLE) == 4,
              "identifiants de 32 bits");
static_assert(sizeof(CK_ATTRIBUTE_TYPE) == 4 && sizeof(CK_OBJECT_CLASS) == 4 && sizeof(CK_USER_TYPE) == 4 &&
                  sizeof(CK_STATE) == 4,
              "types d'attribut, classe, utilisateur, etat de 32 bits");
static_assert(sizeof(CK_BBOOL) == 1 && sizeof(CK_BYTE) == 1, "CK_BBOOL et CK_BYTE d'un octet");

// Function list: a 2-byte version, then 68 pointers with no padding.
constexpr size_t fonction(size_t rang) { return 2 + rang * P; }

// One list, expanded twice: into static_asserts and into the rows of the printed report. A line
// added here is covered by both. The offsets must stay literal sums of the preceding field sizes;
// taking them from offsetof would make the check compare the compiler with itself. Example:
// CK_INFO.flags is 2 + 32 = 34, where natural alignment would move it to 36.
#define DISPOSITIONS(X)                                   \
    X(CK_VERSION, major, 0)                               \
    X(CK_VERSION, minor, 1)                               \
    X(CK_INFO, cryptokiVersion, 0)                        \
    X(CK_INFO, manufacturerID, 2)                         \
    X(CK_INFO, flags, 34)                                 \
    X(CK_INFO, libraryDescription, 38)                    \
    X(CK_INFO, libraryVersion, 70)                        \
    X(CK_SLOT_INFO, slotDescription, 0)                   \
    X(CK_SLOT_INFO, manufacturerID, 64)                   \
    X(CK_SLOT_INFO, flags, 96)                            \
    X(CK_SLOT_INFO, hardwareVersion, 100)                 \
    X(CK_SLOT_INFO, firmwareVersion, 102)                 \
    X(CK_TOKEN_INFO, label, 0)                            \
    X(CK_TOKEN_INFO, manufacturerID, 32)                  \
    X(CK_TOKEN_INFO, model, 64)                           \
    X(CK_TOKEN_INFO, serialNumber, 80)                    \
    X(CK_TOKEN_INFO, flags, 96)                           \
    X(CK_TOKEN_INFO, ulMaxSessionCount, 100)              \
    X(CK_TOKEN_INFO, ulSessionCount, 104)                 \
    X(CK_TOKEN_INFO, ulMaxRwSessionCount, 108)            \
    X(CK_TOKEN_INFO, ulRwSessionCount, 112)               \
    X(CK_TOKEN_INFO, ulMaxPinLen, 116)                    \
    X(CK_TOKEN_INFO, ulMinPinLen, 120)                    \
    X(CK_TOKEN_INFO, ulTotalPublicMemory, 124)            \
    X(CK_TOKEN_INFO, ulFreePublicMemory, 128)             \
    X(CK_TOKEN_INFO, ulTotalPrivateMemory, 132)           \
    X(CK_TOKEN_INFO, ulFreePrivateMemory, 136)            \
    X(CK_TOKEN_INFO, hardwareVersion, 140)                \
    X(CK_TOKEN_INFO, firmwareVersion, 142)                \
    X(CK_TOKEN_INFO, utcTime, 144)                        \
    X(CK_SESSION_INFO, slotID, 0)                         \
    X(CK_SESSION_INFO, state, 4)                          \
    X(CK_SESSION_INFO, flags, 8)                          \
    X(CK_SESSION_INFO, ulDeviceError, 12)                 \
    X(CK_ATTRIBUTE, type, 0)                              \
    X(CK_ATTRIBUTE, pValue, 4)                            \
    X(CK_ATTRIBUTE, ulValueLen, 4 + P)                    \
    X(CK_FUNCTION_LIST, version, 0)                       \
    X(CK_FUNCTION_LIST, C_Initialize, fonction(0))        \
    X(CK_FUNCTION_LIST, C_GetFunctionList, fonction(3))   \
    X(CK_FUNCTION_LIST, C_GetSlotList, fonction(4))       \
    X(CK_FUNCTION_LIST, C_GetSlotInfo, fonction(5))       \
    X(CK_FUNCTION_LIST, C_GetTokenInfo, fonction(6))      \
    X(CK_FUNCTION_LIST, C_InitPIN, fonction(10))          \
    X(CK_FUNCTION_LIST, C_OpenSession, fonction(12))      \
    X(CK_FUNCTION_LIST, C_CloseSession, fonction(13))     \
    X(CK_FUNCTION_LIST, C_CloseAllSessions, fonction(14)) \
    X(CK_FUNCTION_LIST, C_GetSessionInfo, fonction(15))   \
    X(CK_FUNCTION_LIST, C_Login, fonction(18))            \
    X(CK_FUNCTION_LIST, C_Logout, fonction(19))           \
    X(CK_FUNCTION_LIST, C_GetAttributeValue, fonction(24)) \
    X(CK_FUNCTION_LIST, C_SetAttributeValue, fonction(25)) \
    X(CK_FUNCTION_LIST, C_FindObjectsInit, fonction(26))  \
    X(CK_FUNCTION_LIST, C_FindObjects, fonction(27))      \
    X(CK_FUNCTION_LIST, C_FindObjectsFinal, fonction(28)) \
    X(CK_FUNCTION_LIST, C_WaitForSlotEvent, fonction(67))

// The total size catches what the offsets cannot: padding after the last field. CK_TOKEN_INFO ends
// with utcTime at 144, 16 bytes long, hence 160. CK_ATTRIBUTE is 16 bytes on x86_64 and 12 on
// i686, and the function list 546 and 274.
#define TAILLES(X)                     \
    X(CK_VERSION, 2)                   \
    X(CK_INFO, 72)                     \
    X(CK_SLOT_INFO, 104)               \
    X(CK_TOKEN_INFO, 160)              \
    X(CK_SESSION_INFO, 16)             \
    X(CK_ATTRIBUTE, 8 + P)             \
    X(CK_FUNCTION_LIST, fonction(68))

// The semicolon belongs to the macro because the X lists put no separator between their entries.
// The message is built from the arguments, for instance "CK_INFO.flags", so a failed build names
// the field.
#define VERIFIE_DECALAGE(type, champ, attendu) \
    static_assert(offsetof(type, champ) == (attendu), #type "." #champ);
#define VERIFIE_TAILLE(type, attendue) static_assert(sizeof(type) == (attendue), "sizeof(" #type ")");
DISPOSITIONS(VERIFIE_DECALAGE)
TAILLES(VERIFIE_TAILLE)

// The context embeds the records unchanged: the library hands the module the
// addresses of these members.
static_assert(sizeof(ContexteTS::infoToken) == 160 && sizeof(ContexteTS::infoSession) == 16,
              "enregistrements du contexte");

// A row of the report: the value the compiler gives next to the one computed by hand.
struct Ligne {
    const char* nom;
    size_t observe;
    size_t attendu;
};
// Same arguments as VERIFIE_DECALAGE, but the result is an initializer ending in a comma, so that
// the expansions chain into one array.
#define LIGNE_DECALAGE(type, champ, attendu) {#type "." #champ, offsetof(type, champ), (attendu)},
#define LIGNE_TAILLE(type, attendue) {"sizeof(" #type ")", sizeof(type), (attendue)},
const Ligne lignes[] = {DISPOSITIONS(LIGNE_DECALAGE) TAILLES(LIGNE_TAILLE)};

int echecs = 0;

// Counts the failure and carries on. It does not stop the caller, so a check that guards a pointer
// needs its own return after it.
void verifie(bool condition, const std::string& quoi) {
    std::printf("%s %s\n", condition ? "[ OK ]" : "[ECHEC]", quoi.c_str());
    if (!condition) ++echecs;
}

// Raw access by hand-computed offset.
uint32_t u32(const unsigned char* base, size_t decalage) {
    uint32_t v;
    std::memcpy(&v, base + decalage, 4);
    return v;
}
void ecritU32(unsigned char* base, size_t decalage, uint32_t v) { std::memcpy(base + decalage, &v, 4); }
// Stores the address itself, not what it points to. memcpy is needed because pValue is at offset
// 4, which is not a multiple of 8 on x86_64.
void ecritPointeur(unsigned char* base, size_t decalage, void* p) { std::memcpy(base + decalage, &p, P); }

// Reads the pointer at the given rank without going through CK_FUNCTION_LIST, so a wrong
// declaration of that type cannot hide a wrong layout. The entries start at byte 2 and are
// misaligned, hence the copy. F is not checked against the real function: the caller must give the
// signature that belongs to the rank.
template <typename F>
F entree(const unsigned char* liste, size_t rang) {
    F f;
    static_assert(sizeof(F) == P, "pointeur de fonction");
    std::memcpy(&f, liste + fonction(rang), P);
    return f;
}

// Yields null when the export is absent, so the result must be tested before it is called.
template <typename F>
F symbole(HMODULE h, const char* nom) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(h, nom)));
}

// A buffer with guard bytes after `taille`: a module with a wider record
// writes past it.
constexpr unsigned char GARDE = 0xA5;
// Large enough for the widest record here: with 8-byte CK_ULONGs the 11 counters and flags of
// CK_TOKEN_INFO would add 44 bytes, 204 instead of 160, and the overrun would still land inside
// the guard.
constexpr size_t TAILLE_GARDE = 64;

// The record area is filled with the same byte as the guard. A field the module leaves unwritten
// therefore reads 0xA5A5A5A5 and fails an equality test such as ulSessionCount == 0, which a
// zeroed buffer would let through.
std::vector<unsigned char> tamponGarde(size_t taille) { return std::vector<unsigned char>(taille + TAILLE_GARDE, GARDE); }

// `taille` must be the size given to tamponGarde: the scan starts at the first byte after the
// record and runs to the end of the buffer.
bool gardeIntacte(const std::vector<unsigned char>& t, size_t taille) {
    for (size_t i = taille; i < t.size(); ++i)
        if (t[i] != GARDE) return false;
    return true;
}

// Runs the module through one scenario in which later steps rely on earlier ones: load,
// initialise, plug readers, insert a card, open a session, read an object. A failed load, a
// missing export or a null function list ends it, because what follows would call through null.
// Other failures are counted and the scenario goes on.
void verifieModule(const char* chemin) {
    HMODULE h = LoadLibraryA(chemin);
    verifie(h != nullptr, std::string("chargement du module ") + chemin);
    if (!h) return;
    auto getFunctionList = symbole<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(h, "C_GetFunctionList");
    auto reinitialise = symbole<decltype(&mt_reinitialise)>(h, "mt_reinitialise");
    auto brancheLecteur = symbole<decltype(&mt_brancheLecteur)>(h, "mt_brancheLecteur");
    auto creeCarte = symbole<decltype(&mt_creeCarte)>(h, "mt_creeCarte");
    auto serieBrute = symbole<decltype(&mt_carte_numeroSerieBrut)>(h, "mt_carte_numeroSerieBrut");
    auto longueurs = symbole<decltype(&mt_carte_longueursCode)>(h, "mt_carte_longueursCode");
    auto insere = symbole<decltype(&mt_insereCarte)>(h, "mt_insereCarte");
    auto ajouteObjet = symbole<decltype(&mt_carte_ajouteObjet)>(h, "mt_carte_ajouteObjet");
    verifie(getFunctionList && reinitialise && brancheLecteur && creeCarte && serieBrute && longueurs && insere &&
                ajouteObjet,
            "exports du module (C_GetFunctionList, mt_*)");
    // verifie has already recorded the failure; this second test is what keeps the null pointers
    // from being called.
    if (!(getFunctionList && reinitialise && brancheLecteur && creeCarte && serieBrute && longueurs && insere &&
          ajouteObjet))
        return;

    reinitialise();
    CK_FUNCTION_LIST_PTR pListe = nullptr;
    verifie(getFunctionList(&pListe) == CKR_OK && pListe != nullptr, "C_GetFunctionList");
    if (!pListe) return;
    const auto* liste = reinterpret_cast<const unsigned char*>(pListe);

    // Entry 0 at byte 2: the module's C_Initialize, called through the raw offset.
    auto initialise = entree<CK_RV (*)(void*)>(liste, 0);
    verifie(initialise(nullptr) == CKR_OK, "C_Initialize lu a l'octet 2 de la liste");
    // Same function, this time through the compiled member. The "already initialized" answer shows
    // that the first call, made through byte 2, reached the module's real C_Initialize and changed
    // its state.
    verifie(pListe->C_Initialize(nullptr) == CKR_CRYPTOKI_ALREADY_INITIALIZED,
            "C_Initialize de la liste vue par la bibliotheque: le meme");
    void* brut = nullptr;
    // The entry must equal the address GetProcAddress returned. It is read at 2 + 3 * 8 = 26 on
    // x86_64 and at 14 on i686.
    std::memcpy(&brut, liste + fonction(3), P);
    verifie(brut == reinterpret_cast<void*>(getFunctionList), "C_GetFunctionList au rang 3 de la liste");

    // The second reader stays empty and its identifier is not kept; it is there to make the
    // expected count 2.
    CK_SLOT_ID lecteur = brancheLecteur();
    brancheLecteur();
    auto getSlotList = entree<CK_RV (*)(CK_BBOOL, CK_SLOT_ID*, CK_ULONG*)>(liste, 4);
    // A null list asks for the count alone. CK_FALSE includes readers without a card, which
    // matters because none has been inserted yet.
    CK_ULONG nb = 0;
    verifie(getSlotList(CK_FALSE, nullptr, &nb) == CKR_OK && nb == 2, "C_GetSlotList au rang 4: 2 lecteurs");

    // All 16 bytes are significant. The 0xC3 would not survive a text conversion, and the Z after
    // the spaces pins the last byte, so trimming or a shift of one position breaks the comparison.
    const CK_BYTE serie[16] = {'D', 'I', 'S', 'P', '-', 0xC3, '1', '6', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'Z'};
    int carte = creeCarte("DISP");
    serieBrute(carte, serie);
    // Minimum 5 and maximum 11 differ on purpose: if the fields at 116 and 120 were swapped, the
    // check below would read 5 and 11 the wrong way round.
    longueurs(carte, 5, 11);
    insere(carte, lecteur);

    auto getSlotInfo = entree<CK_RV (*)(CK_SLOT_ID, void*)>(liste, 5);
    std::vector<unsigned char> slot = tamponGarde(104);
    verifie(getSlotInfo(lecteur, slot.data()) == CKR_OK && (u32(slot.data(), 96) & CKF_TOKEN_PRESENT) &&
                gardeIntacte(slot, 104),
            "CK_SLOT_INFO ecrit par le module: flags a 96, 104 octets");

    auto getTokenInfo = entree<CK_RV (*)(CK_SLOT_ID, void*)>(liste, 6);
    std::vector<unsigned char> jeton = tamponGarde(160);
    verifie(getTokenInfo(lecteur, jeton.data()) == CKR_OK, "C_GetTokenInfo au rang 6");
    verifie(std::memcmp(jeton.data() + 80, serie, 16) == 0, "CK_TOKEN_INFO.serialNumber a 80");
    verifie((u32(jeton.data(), 96) & CKF_LOGIN_REQUIRED) != 0, "CK_TOKEN_INFO.flags a 96");
    verifie(u32(jeton.data(), 104) == 0, "CK_TOKEN_INFO.ulSessionCount a 104, sans session");
    verifie(u32(jeton.data(), 116) == 11 && u32(jeton.data(), 120) == 5, "ulMaxPinLen a 116, ulMinPinLen a 120");
    verifie(gardeIntacte(jeton, 160), "CK_TOKEN_INFO ecrit sur 160 octets");

    auto openSession = entree<CK_RV (*)(CK_SLOT_ID, CK_FLAGS, void*, void*, CK_SESSION_HANDLE*)>(liste, 12);
    CK_SESSION_HANDLE session = 0;
    char application[] = "ApplicationVexor";
    verifie(openSession(lecteur, CKF_SERIAL_SESSION, application, nullptr, &session) == CKR_OK,
            "C_OpenSession au rang 12");
    auto getSessionInfo = entree<CK_RV (*)(CK_SESSION_HANDLE, void*)>(liste, 15);
    std::vector<unsigned char> infoSession = tamponGarde(16);
    // The session was opened with CKF_SERIAL_SESSION alone and nobody has logged in, so the state
    // must be read-only public and the flags exactly that one bit. With 8-byte CK_ULONGs the state
    // would be at 8 instead of 4.
    verifie(getSessionInfo(session, infoSession.data()) == CKR_OK && u32(infoSession.data(), 0) == lecteur &&
                u32(infoSession.data(), 4) == CKS_RO_PUBLIC_SESSION &&
                u32(infoSession.data(), 8) == CKF_SERIAL_SESSION && gardeIntacte(infoSession, 16),
            "CK_SESSION_INFO: slotID a 0, state a 4, flags a 8, 16 octets");
    // The same offset read 0 before C_OpenSession. Seeing it become 1 shows that 104 is the live
    // counter and not a field that merely happens to hold a matching value.
    verifie(getTokenInfo(lecteur, jeton.data()) == CKR_OK && u32(jeton.data(), 104) == 1,
            "CK_TOKEN_INFO.ulSessionCount a 104, une session");

    // A two-entry template, laid out by hand: type, pValue, ulValueLen, no padding.
    const CK_BYTE valeur[] = {1, 2, 3, 4, 5};
    CK_OBJECT_HANDLE objet = ajouteObjet(carte, "KOR_DATA", valeur, sizeof valeur, 1, 1, 0);
    // Distance between two entries, 16 bytes on x86_64 and 12 on i686. The second length is thus
    // at pas + 4 + P, that is 28 or 20.
    const size_t pas = 8 + P;
    // Zeroed so that both pValue pointers are null: the first C_GetAttributeValue call then
    // reports lengths without copying any value.
    std::vector<unsigned char> modele(2 * pas, 0);
    ecritU32(modele.data(), 0, CKA_LABEL);
    ecritU32(modele.data(), pas, CKA_VALUE);
    auto getAttributeValue = entree<CK_RV (*)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, void*, CK_ULONG)>(liste, 24);
    // Expected lengths are 8 for "KOR_DATA", without a terminator, and 5 for the value. Reading
    // the second one correctly also proves that the module steps through the array by 8 + P.
    verifie(getAttributeValue(session, objet, modele.data(), 2) == CKR_OK && u32(modele.data(), 4 + P) == 8 &&
                u32(modele.data(), pas + 4 + P) == sizeof valeur,
            "CK_ATTRIBUTE[2]: longueurs a 4+P, pas de 8+P");
    // Exactly the reported length, with no room for a final zero, so the label has to be compared
    // with memcmp and not as a C string.
    char label[8] = {};
    CK_BYTE lue[sizeof valeur] = {};
    // Only the pointers are filled in. The lengths left by the first call, 8 and 5, stay in the
    // template and now tell the module how much room each buffer has.
    ecritPointeur(modele.data(), 4, label);
    ecritPointeur(modele.data(), pas + 4, lue);
    verifie(getAttributeValue(session, objet, modele.data(), 2) == CKR_OK && std::memcmp(label, "KOR_DATA", 8) == 0 &&
                std::memcmp(lue, valeur, sizeof valeur) == 0,
            "CK_ATTRIBUTE[2]: valeurs lues par pValue a 4");
}

}  // namespace

int main(int argc, char** argv) {
    (void)garde;
    std::printf("Dispositions Cryptoki, pointeurs de %u octets\n", static_cast<unsigned>(P));
    // Report only: the static_asserts above already hold them.
    for (const Ligne& l : lignes)
        std::printf("  %-36s %4u (attendu %u)\n", l.nom, static_cast<unsigned>(l.observe),
                    static_cast<unsigned>(l.attendu));
    // Running without a module counts as a failure, so a misconfigured test cannot pass on the
    // compile-time checks alone.
    if (argc == 2) {
        verifieModule(argv[1]);
    } else {
        verifie(false, "chemin du module de test attendu en argument");
    }
    std::printf("%s\n", echecs == 0 ? "dispositions conformes" : "dispositions NON conformes");
    return echecs == 0 ? 0 : 1;
}
