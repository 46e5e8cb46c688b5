package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_DEBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REMETTRE_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_RETIRER_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;

/**
 * The fault tests' bench in the JVM: the native operations, run by name; a
 * card on the programmable module with the fault tests' secrets; prompts
 * that keep answering sensibly however often a faulted run asks; and the
 * secrets that must never show in a log line or an exception.
 */
final class BancFautes {
    /** Prompts past the clean run: this many sensible answers, then as many -1. */
    static final int SECOURS = 12;

    static final Properties SECRETS = Banc.proprietes("tsnative.fautes.secrets");
    static final String CODE = SECRETS.getProperty("codePorteur");
    static final String CODE_FAUX = SECRETS.getProperty("codeFaux");
    static final String DEBLOCAGE = SECRETS.getProperty("codeDeblocage");
    static final String NOUVEAU_CODE = SECRETS.getProperty("nouveauCode");
    static final byte[] VALEUR = SECRETS.getProperty("valeurObjet").getBytes(StandardCharsets.ISO_8859_1);
    static final byte[] NOUVELLE_VALEUR = SECRETS.getProperty("nouvelleValeur").getBytes(StandardCharsets.ISO_8859_1);

    enum Operation {
        ETAT, ASSISTANT, SAISIE, RECYCLAGE, RETRAIT_CARTE, RETRAIT_LECTEUR, LECTURE, MODIFICATION;

        boolean objet() {
            return this == LECTURE || this == MODIFICATION;
        }

        /** The native method this operation is. */
        String nomNatif() {
            return switch (this) {
                case ETAT -> "etatConnexionCarte";
                case ASSISTANT -> "assistantAuthentification";
                case SAISIE -> "etatSaisieCodePorteur";
                case RECYCLAGE -> "recyclageCodePorteur";
                case RETRAIT_CARTE -> "authentificationApresRetraitCarte";
                case RETRAIT_LECTEUR -> "authentificationApresRetraitLecteur";
                case LECTURE -> "lectureObjetDonneesApplicatives";
                case MODIFICATION -> "modificationObjetDonneesApplicatives";
            };
        }
    }

    /** What one operation gave Java: its value (data object), or what it threw. */
    record Issue(byte[] valeur, Throwable exception) {
        /** The code Java reads: 0 for a normal return, -1 for anything but a PKCS11Exception. */
        long code() {
            if (exception == null) return 0;
            return exception instanceof PKCS11Exception p ? p.getErrorCode() : -1;
        }
    }

    static Issue lance(HoteScripte hote, Operation op) {
        try {
            byte[] valeur = null;
            switch (op) {
                case ETAT -> hote.etatConnexionCarte();
                case ASSISTANT -> hote.assistantAuthentification();
                case SAISIE -> hote.etatSaisieCodePorteur();
                case RECYCLAGE -> hote.recyclageCodePorteur();
                case RETRAIT_CARTE -> hote.authentificationApresRetraitCarte();
                case RETRAIT_LECTEUR -> hote.authentificationApresRetraitLecteur();
                case LECTURE -> valeur = hote.lectureObjetDonneesApplicatives();
                case MODIFICATION -> valeur = hote.modificationObjetDonneesApplicatives();
            }
            return new Issue(valeur, null);
        } catch (Throwable t) {
            return new Issue(null, t);
        }
    }

    // ---- The module: one reader, one card with the secrets, maybe the object ----
    final String module;
    Scenario scenario;
    HoteScripte hote;
    long lecteur;
    int carte;
    long objet;

    BancFautes(String module) {
        this.module = module;
    }

    /** Loads the library and the test module named by the run's settings, for a test class. */
    static BancFautes charge() {
        Banc.chargeBibliotheque();
        String module = Banc.chemin("tsnative.module");
        ModuleP11Test.charge(module);
        return new BancFautes(module);
    }

    /** A fresh module and a library connected to it, the holder logged in if asked. */
    void prepare(boolean avecObjet, boolean connecte) throws PKCS11Exception {
        ModuleP11Test.reinitialise();
        scenario = new Scenario();
        hote = new HoteScripte(scenario);
        hote.connecte(module);
        hote.initialiseLibrairie();
        lecteur = ModuleP11Test.brancheLecteur();
        carte = ModuleP11Test.creeCarte("SERIE-FAUTES");
        assertEquals(0, ModuleP11Test.carteCodes(carte, CODE, DEBLOCAGE));
        assertEquals(0, ModuleP11Test.insereCarte(carte, lecteur));
        if (avecObjet) objet = ModuleP11Test.carteAjouteObjet(carte, "KOR_DATA", VALEUR, true, true, true);
        // The sessions the library remembers from a module now reset are
        // looked at, found gone and forgotten, so that every run starts alike.
        lance(hote, Operation.ETAT);
        if (connecte) {
            scenario.repond("demandeSaisieCodePorteur", Scenario.code(CODE));
            hote.assistantAuthentification();
        }
        scenario.efface();
    }

    /** Answers for every prompt: the sensible ones, then -1, as often as a faulted run may ask. */
    void script() {
        Runnable remet = () -> {
            ModuleP11Test.rebrancheLecteur(lecteur);
            if (ModuleP11Test.carteSlot(carte) == ModuleP11Test.AUCUN) ModuleP11Test.insereCarte(carte, lecteur);
        };
        List<Scenario.Reponse> saisies = new ArrayList<>();
        List<Scenario.Reponse> deblocages = new ArrayList<>();
        List<Scenario.Reponse> simples = new ArrayList<>();
        List<Scenario.Reponse> actions = new ArrayList<>();
        List<Scenario.Reponse> valeurs = new ArrayList<>();
        List<Scenario.Reponse> choix = new ArrayList<>();
        for (int i = 0; i < SECOURS; i++) {
            saisies.add(Scenario.code(CODE));
            deblocages.add(Scenario.recyclage(0, DEBLOCAGE, NOUVEAU_CODE, NOUVEAU_CODE));
            simples.add(Scenario.apres(remet, Scenario.entier(0)));
            actions.add(appel -> {
                switch (appel.action()) {
                    case ACTION_RETIRER_CARTE -> ModuleP11Test.retireCarte(carte);
                    case ACTION_REMETTRE_CARTE -> {
                        if (ModuleP11Test.carteSlot(carte) == ModuleP11Test.AUCUN) ModuleP11Test.insereCarte(carte, lecteur);
                    }
                    case ACTION_DEBRANCHER_LECTEUR -> ModuleP11Test.debrancheLecteur(lecteur);
                    case ACTION_REBRANCHER_LECTEUR -> ModuleP11Test.rebrancheLecteur(lecteur);
                    default -> { }
                }
                return 0;
            });
            valeurs.add(Scenario.valeur(0, NOUVELLE_VALEUR));
            choix.add(Scenario.entier(CHOIX_JEU_B));
        }
        for (int i = 0; i < SECOURS; i++) {
            saisies.add(Scenario.code(REPONSE_ABANDON, null));
            deblocages.add(Scenario.recyclage(REPONSE_ABANDON, null, null, null));
            simples.add(Scenario.entier(REPONSE_ABANDON));
            actions.add(Scenario.entier(REPONSE_ABANDON));
            valeurs.add(Scenario.valeur(REPONSE_ABANDON, null));
            choix.add(Scenario.entier(REPONSE_ABANDON));
        }
        scenario.repond("demandeSaisieCodePorteur", saisies.toArray(Scenario.Reponse[]::new));
        scenario.repond("demandeRecyclageCodePorteur", deblocages.toArray(Scenario.Reponse[]::new));
        scenario.repond("demandeConnexionLecteur", simples.toArray(Scenario.Reponse[]::new));
        scenario.repond("demandeInsertionCarte", simples.toArray(Scenario.Reponse[]::new));
        scenario.repond("demandeActionLecteurCarte", actions.toArray(Scenario.Reponse[]::new));
        scenario.repond("demandeModificationObjetDonneesApplicatives", valeurs.toArray(Scenario.Reponse[]::new));
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", choix.toArray(Scenario.Reponse[]::new));
    }

    /** The secrets that show in a log line or an exception's text, by name. */
    List<String> secretsMontres(Issue issue) {
        List<String> textes = new ArrayList<>();
        for (Scenario.Ligne l : scenario.journal) textes.add(l.texte());
        for (Throwable t = issue.exception(); t != null; t = t.getCause()) textes.add(String.valueOf(t));
        List<String> montres = new ArrayList<>();
        for (String cle : SECRETS.stringPropertyNames()) {
            String secret = SECRETS.getProperty(cle);
            for (String texte : textes) {
                if (texte != null && texte.contains(secret)) montres.add(cle);
            }
        }
        return montres;
    }
}
