package fr.tarvel.kor3.exemple.paquets;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_DEBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REMETTRE_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_RETIRER_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_SAISIE_ABANDONNEE;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import java.util.Map;

/**
 * Writes the contract's tables that the packages ship: every result code and
 * every message identifier the library has, with its name and the reference
 * host's own text for it (so the tables never say other than what the host
 * shows), the prompts that receive each message, and the answers each prompt
 * takes. Names, numbers and prompts come from the generated tables, that is
 * from the library's headers.
 * With a manual page's model and its output, also writes the message and
 * answer tables into the page, at its ".\\" CONTRAT" comment line.
 * Usage: TableContrat VERSION FICHIER [MODELE_MAN PAGE_MAN]
 */
public final class TableContrat {

    private TableContrat() {
    }

    public static void main(String[] arguments) throws IOException {
        if (arguments.length != 2 && arguments.length != 4) {
            System.err.println("usage : TableContrat VERSION FICHIER [MODELE_MAN PAGE_MAN]");
            System.exit(2);
        }
        Files.writeString(Path.of(arguments[1]), table(arguments[0]), StandardCharsets.UTF_8);
        if (arguments.length == 4) {
            String modele = Files.readString(Path.of(arguments[2]), StandardCharsets.UTF_8);
            String repere = ".\\\" CONTRAT";
            int debut = modele.indexOf(repere);
            if (debut < 0) {
                System.err.println("TableContrat : pas de ligne " + repere + " dans " + arguments[2]);
                System.exit(1);
            }
            Files.writeString(Path.of(arguments[3]), modele.substring(0, debut) + pageMan()
                    + modele.substring(debut), StandardCharsets.UTF_8);
        }
    }

    /** A text as one roff line of its own: a backslash written as the escape e, minus signs escaped, never a request. */
    private static String roff(String texte) {
        return "\\&" + texte.replace("\\", "\\e").replace("-", "\\-") + "\n";
    }

    /** The manual page's sections: the library's own codes, the messages, the answers. */
    static String pageMan() {
        Textes textes = new Textes(Locale.ROOT);
        StringBuilder t = new StringBuilder();
        t.append(".SH \"CODES DE LA LIBRAIRIE\"\n");
        t.append(roff("Un échec arrive en Java comme PKCS11Exception ; getErrorCode() donne son code. "
                + "Les codes de PKCS#11 (au-dessous de 0x80000000) sont dans contrat-jni.md."));
        for (Map.Entry<Long, String> code : CodesRetour.tous().entrySet()) {
            if (code.getKey() < 0x80000000L) continue;
            String cle = Textes.cleResultat(code.getKey());
            t.append(".TP\n.B ").append(String.format("0x%08X %s", code.getKey(), code.getValue()))
                    .append("\n").append(roff(textes.connait(cle) ? textes.texte(cle) : ""));
        }
        t.append(".SH \"MESSAGES DES INVITES\"\n");
        t.append(roff("Les arguments long des invites sont des identifiants de message (MessagesTS). "
                + "Ils partagent leurs numéros avec les codes de résultat, qui veulent dire autre chose : "
                + "0x80000012 est « aucune erreur » comme erreur d'une invite et CKR_TS_SAISIE_ABANDONNEE "
                + "comme résultat."));
        for (Map.Entry<Long, String> m : MessagesTS.tous().entrySet()) {
            String invites = MessagesTS.invites(m.getKey());
            String cle = Textes.cleMessage(m.getKey());
            t.append(".TP\n.B ").append(String.format("0x%08X %s", m.getKey(), m.getValue())).append("\n")
                    .append(roff((invites.isEmpty() ? "aucune invite (le jeu de messages choisi)" : invites)
                            + (textes.connait(cle) ? " : " + textes.texte(cle) : "")));
        }
        t.append(".SH \"RÉPONSES DES INVITES\"\n");
        String table = table("");
        String reponses = table.substring(table.indexOf("| Invite | Réponses |"));
        for (String ligne : reponses.split("\n")) {
            if (!ligne.startsWith("| `")) continue;
            String[] colonnes = ligne.split(" \\| ");
            t.append(".TP\n.B ").append(colonnes[0].substring(2).replace("`", "")).append("\n")
                    .append(roff(colonnes[1].replace("`", "").replaceAll(" \\|$", "")));
        }
        return t.toString();
    }

    static String table(String version) {
        Textes textes = new Textes(Locale.ROOT);
        StringBuilder t = new StringBuilder();
        t.append("# tsnative ").append(version).append(" : codes, messages et réponses des invites\n\n");

        t.append("## Codes de résultat\n\n");
        t.append("Un échec d'une méthode native arrive en Java comme\n");
        t.append("`iaik.pkcs.pkcs11.wrapper.PKCS11Exception` ; `getErrorCode()` donne son code.\n");
        t.append("Les codes inférieurs à 0x80000000 sont ceux de PKCS#11, rendus par le module ;\n");
        t.append("ceux de la librairie commencent à 0x80000001 (classe `CodesRetour`).\n");
        t.append("`etatConnexionCarte` répond aussi par un code : `CKR_TS_AUTHENTIFICATION_REQUISE`,\n");
        t.append("`CKR_TS_AUCUN_LECTEUR`, `CKR_TS_AUCUNE_CARTE` et `CKR_TS_CONNEXION_NON_EXIGEE`\n");
        t.append("y sont des états, non des pannes.\n\n");
        t.append("| Code | Nom | Signification |\n");
        t.append("|---|---|---|\n");
        for (Map.Entry<Long, String> code : CodesRetour.tous().entrySet()) {
            String cle = Textes.cleResultat(code.getKey());
            String texte = textes.texte(textes.connait(cle) ? cle : "resultat.inconnu");
            t.append(String.format("| 0x%08X | %s | %s |%n", code.getKey(), code.getValue(), texte));
        }

        t.append("\n## Identifiants de message\n\n");
        t.append("Les arguments `long` des invites sont des identifiants de message (classe\n");
        t.append("`MessagesTS`), reçus élargis sans signe (0x80000001 arrive comme 2147483649).\n");
        t.append("**Ils partagent leurs numéros avec les codes de résultat, qui veulent dire autre\n");
        t.append("chose** : 0x80000004 est `MSG_TS_CODE_BLOQUE` comme message et\n");
        t.append("`CKR_TS_FONCTIONS_P11_ABSENTES` comme code ; 0x80000012 est « aucune erreur »\n");
        t.append("comme erreur d'une invite et `CKR_TS_SAISIE_ABANDONNEE` comme résultat ;\n");
        t.append("0x80000015 est « code faux » et `CKR_TS_CARTE_NON_RETROUVEE`. Un message se lit\n");
        t.append("dans `MessagesTS`, un code dans `CodesRetour`, jamais l'un dans l'autre. La\n");
        t.append("première invite de code d'une procédure de retrait peut porter 0 comme erreur :\n");
        t.append("aucune erreur à montrer.\n\n");
        t.append("| Identifiant | Nom | Reçu par (invite, argument) | Texte de l'hôte de référence |\n");
        t.append("|---|---|---|---|\n");
        for (Map.Entry<Long, String> m : MessagesTS.tous().entrySet()) {
            String invites = MessagesTS.invites(m.getKey());
            String ou = invites.isEmpty() ? "aucune : le jeu de messages choisi, gardé par la librairie"
                    : "`" + invites.replace(", ", "`, `") + "`";
            String cle = Textes.cleMessage(m.getKey());
            String texte = textes.connait(cle) ? textes.texte(cle) : "";
            t.append(String.format("| 0x%08X | %s | %s | %s |%n", m.getKey(), m.getValue(), ou, texte));
        }

        t.append("\n## Réponses des invites\n\n");
        t.append("Les numéros sont ceux de la classe `ReponsesTS`. Le premier élément d'une réponse\n");
        t.append("`Object[]` doit être un `Integer` non nul.\n\n");
        t.append("| Invite | Réponses |\n");
        t.append("|---|---|\n");
        t.append(String.format("| `demandeConnexionLecteur`, `demandeInsertionCarte` | %d renonce ; toute autre "
                + "valeur : la librairie regarde de nouveau |%n", REPONSE_ABANDON));
        t.append(String.format("| `demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur` | %d : jeu de messages B ; "
                + "%d : jeu A ; %d renonce ; toute autre valeur finit par `CKR_TS_CHOIX_INVALIDE` |%n", CHOIX_JEU_B,
                CHOIX_JEU_A, REPONSE_ABANDON));
        t.append(String.format("| `demandeSaisieCodePorteur` | `{Integer, char[] code}` : %d renonce, %d abandonne "
                + "la saisie, toute autre valeur (0) : code saisi, présenté à la carte |%n", REPONSE_ABANDON,
                REPONSE_SAISIE_ABANDONNEE));
        t.append(String.format("| `demandeRecyclageCodePorteur` | `{Integer, char[] déblocage, char[] nouveau code, "
                + "char[] confirmation}` : %d renonce, toute autre valeur : codes saisis |%n", REPONSE_ABANDON));
        t.append(String.format("| `demandeActionLecteurCarte` | reçoit l'action %d (retirer la carte), %d (la "
                + "remettre), %d (débrancher le lecteur), %d (le rebrancher) ; %d renonce, toute autre valeur : "
                + "fait (la librairie regarde, une fois) |%n", ACTION_RETIRER_CARTE, ACTION_REMETTRE_CARTE,
                ACTION_DEBRANCHER_LECTEUR, ACTION_REBRANCHER_LECTEUR, REPONSE_ABANDON));
        t.append("| `alerteCarteRetrouvee` | aucune réponse |\n");
        t.append(String.format("| `demandeModificationObjetDonneesApplicatives` | `{Integer, byte[] nouvelle valeur}` "
                + ": %d renonce (rien n'est écrit), toute autre valeur écrit la nouvelle valeur |%n", REPONSE_ABANDON));
        return t.toString();
    }
}
