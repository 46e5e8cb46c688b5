// Result codes and message identifiers of tsnative. The Java classes and the
// tests' name tables are generated from this file (cmake/tables-codes.cmake):
// a code is added here, and in the hosts' texts, and nowhere else.
#ifndef TSNATIVE_CODES_H
#define TSNATIVE_CODES_H

// The standard PKCS#11 v2 header. It packs the Cryptoki records to 1 byte on
// Windows and keeps natural alignment elsewhere, as modules lay them out.
#include <p11-kit/pkcs11.h>

// ---------------------------------------------------------------------------
// Result codes: CK_RV values of the vendor-defined range.
// ---------------------------------------------------------------------------
constexpr CK_RV CKR_TS_CHOIX_INVALIDE = 0x80000001UL;
constexpr CK_RV CKR_TS_LIBRAIRIE_NON_CHARGEE = 0x80000002UL;
constexpr CK_RV CKR_TS_C_GETFUNCTIONLIST_ABSENTE = 0x80000003UL;
constexpr CK_RV CKR_TS_FONCTIONS_P11_ABSENTES = 0x80000004UL;
constexpr CK_RV CKR_TS_AUCUN_LECTEUR = 0x80000005UL;
constexpr CK_RV CKR_TS_AUCUNE_CARTE = 0x80000006UL;
constexpr CK_RV CKR_TS_AUTHENTIFIE = 0x80000007UL;
constexpr CK_RV CKR_TS_AUTHENTIFICATION_REQUISE = 0x80000008UL;
constexpr CK_RV CKR_TS_ANNULATION_PORTEUR = 0x80000009UL;
constexpr CK_RV CKR_TS_SAISIE_ABANDONNEE = 0x80000012UL;
constexpr CK_RV CKR_TS_INFO_CARTE_ILLISIBLE = 0x80000013UL;
constexpr CK_RV CKR_TS_CARTE_RETROUVEE = 0x80000014UL;
constexpr CK_RV CKR_TS_CARTE_NON_RETROUVEE = 0x80000015UL;
constexpr CK_RV CKR_TS_ACTION_RETRAIT_INCOHERENTE = 0x80000016UL;
constexpr CK_RV CKR_TS_OBJET_INTROUVABLE = 0x80000017UL;
constexpr CK_RV CKR_TS_OBJET_NON_MODIFIABLE = 0x80000018UL;
constexpr CK_RV CKR_TS_OBJET_INVALIDE = 0x80000019UL;
constexpr CK_RV CKR_TS_CONNEXION_NON_EXIGEE = 0x80000020UL;
constexpr CK_RV CKR_TS_AUTHENTIFICATION_NON_REQUISE = 0x80000021UL;
// A native method of the library was called while another one runs, from any
// thread or from inside a prompt: refused at once, nothing done.
constexpr CK_RV CKR_TS_OPERATION_EN_COURS = 0x80000022UL;

// ---------------------------------------------------------------------------
// Message identifiers: a vocabulary of its own that shares numbers with the
// result codes (0x80000004 is a result and a message), so a distinct set.
// After each, the prompts and arguments that receive it ("prompt argument",
// comma-separated): the Java table (MessagesTS.invites) and the contract's
// documentation are written from these comments.
// ---------------------------------------------------------------------------
using IdentifiantMessage = CK_ULONG;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_A = 0x80000001UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES = 0x80000002UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI = 0x80000003UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_CODE_BLOQUE = 0x80000004UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_B = 0x80000005UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES = 0x80000006UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI = 0x80000007UL;  // demandeSaisieCodePorteur msgSaisie
constexpr IdentifiantMessage MSG_TS_SAISIE_DEBLOCAGE = 0x80000008UL;  // demandeRecyclageCodePorteur msgDeblocage
constexpr IdentifiantMessage MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES = 0x80000009UL;  // demandeRecyclageCodePorteur msgDeblocage
constexpr IdentifiantMessage MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI = 0x80000010UL;  // demandeRecyclageCodePorteur msgDeblocage
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_BLOQUE = 0x80000011UL;  // demandeRecyclageCodePorteur msgDeblocage
constexpr IdentifiantMessage MSG_TS_AUCUNE_ERREUR = 0x80000012UL;  // demandeSaisieCodePorteur msgErreur, demandeRecyclageCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_CODE_LONGUEUR_INCORRECTE = 0x80000013UL;  // demandeSaisieCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_CODE_INVALIDE = 0x80000014UL;  // demandeSaisieCodePorteur msgErreur, demandeRecyclageCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_CODE_FAUX = 0x80000015UL;  // demandeSaisieCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_NOUVEAU_CODE = 0x80000016UL;  // demandeRecyclageCodePorteur msgNouveauCode
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE = 0x80000017UL;  // demandeRecyclageCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_INVALIDE = 0x80000018UL;  // demandeRecyclageCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_FAUX = 0x80000019UL;  // demandeRecyclageCodePorteur msgErreur
constexpr IdentifiantMessage MSG_TS_CONFIRMATION_DIFFERENTE = 0x80000020UL;  // demandeRecyclageCodePorteur msgErreur
// The message set chosen (etatSaisieCodePorteur), kept by the library: no
// prompt receives it.
constexpr IdentifiantMessage MSG_TS_JEU_A = 0x80000021UL;
constexpr IdentifiantMessage MSG_TS_JEU_B = 0x80000022UL;

#endif
