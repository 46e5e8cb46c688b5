package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.test.AppelJournal;
import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import fr.tarvel.kor3.test.jni.TableScenarios.Etape;
import fr.tarvel.kor3.test.jni.TableScenarios.Invite;
import fr.tarvel.kor3.test.jni.TableScenarios.ScenarioTable;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;

/**
 * The scenario table (tests/scenarios/scenarios.txt) in the real JVM, on the
 * bed that property tsnative.scenarios.lit names: `module`, every scenario of
 * the test module in this JVM (the module made afresh for each); `softhsm`,
 * the one scenario that tsnative.scenario names, on the fresh SoftHSM2 token
 * its CTest entry made (its codes and value in tsnative.softhsm.codes).
 */
class ScenariosTest {
    private static final HexFormat HEX = HexFormat.of().withUpperCase();

    @TestFactory
    Stream<DynamicTest> scenarios() {
        Banc.chargeBibliotheque();
        String lit = Banc.chemin("tsnative.scenarios.lit");
        String seul = System.getProperty("tsnative.scenario");
        List<ScenarioTable> table = TableScenarios.lit(Path.of(Banc.chemin("tsnative.scenarios")));
        List<ScenarioTable> choisis = table.stream().filter(s -> s.pour(lit, "jvm"))
                .filter(s -> seul == null || s.nom().equals(seul)).toList();
        assertTrue(!choisis.isEmpty(), "aucun scenario pour " + lit + (seul == null ? "" : " " + seul));
        Lit banc = lit.equals("softhsm") ? Lit.duJeton() : Lit.duModule();
        return choisis.stream().map(s -> DynamicTest.dynamicTest(s.nom(), () -> new Deroulement(banc, s).deroule()));
    }

    /** Where the scenarios run, and the codes and value it holds. */
    record Lit(boolean estModule, String chemin, Map<String, String> codes, byte[] valeur) {
        static Lit duModule() {
            String chemin = Banc.chemin("tsnative.module");
            ModuleP11Test.charge(chemin);
            return new Lit(true, chemin,
                    Map.of("PORTEUR", "1234", "DEBLOCAGE", "12345678", "FAUX", "0000", "NOUVEAU", "4321"), null);
        }

        static Lit duJeton() {
            Properties p = Banc.proprietes("tsnative.softhsm.codes");
            return new Lit(false, Banc.chemin("tsnative.softhsm"),
                    Map.of("PORTEUR", p.getProperty("codePorteur"), "DEBLOCAGE", p.getProperty("codeDeblocage"),
                            "FAUX", "999999", "NOUVEAU", "246810"),
                    p.getProperty("valeur").getBytes(StandardCharsets.ISO_8859_1));
        }
    }

    /** The SoftHSM2 token of the bed, through OpenSC's pkcs11-tool, a separate process. */
    static final class Jeton {
        private static final String LABEL = "TSNATIVE TEST";

        private Jeton() {}

        /**
         * pkcs11-tool's status for a logged-in listing with this code. The code
         * goes through its environment (pkcs11-tool reads "env:NAME"), never on
         * its command line, where any local user would see it.
         */
        static int ouvreAvec(String code) {
            return outil(Map.of("TSNATIVE_CODE_OUTIL", code), "--login", "--pin", "env:TSNATIVE_CODE_OUTIL",
                    "--list-objects").statut();
        }

        /** The data object's value (a public object: no login). */
        static byte[] valeur() {
            Resultat r = outil(Map.of(), "--read-object", "--type", "data", "--label", "KOR_DATA");
            assertEquals(0, r.statut(), r.sortie());
            return r.sortie().getBytes(StandardCharsets.ISO_8859_1);
        }

        /** The token's serial number, blank-padded to 16 characters as the token reports it. */
        static String numeroSerie() {
            Resultat r = outil(Map.of(), "--list-token-slots");
            Matcher m = Pattern.compile("token label\\s*: " + LABEL + "\\s*$.*?serial num\\s*: (\\S+)",
                    Pattern.MULTILINE | Pattern.DOTALL).matcher(r.sortie());
            assertTrue(m.find(), r.sortie());
            return String.format("%-16s", m.group(1));
        }

        private record Resultat(int statut, String sortie) {}

        private static Resultat outil(Map<String, String> environnement, String... arguments) {
            try {
                return lance(environnement, arguments);
            } catch (java.io.IOException | InterruptedException x) {
                throw new AssertionError("pkcs11-tool: " + x, x);
            }
        }

        private static Resultat lance(Map<String, String> environnement, String... arguments)
                throws java.io.IOException, InterruptedException {
            List<String> commande = new ArrayList<>(List.of(Banc.chemin("tsnative.pkcs11Tool"), "--module",
                    Banc.chemin("tsnative.softhsm.outils"), "--token-label", LABEL));
            commande.addAll(List.of(arguments));
            ProcessBuilder constructeur = new ProcessBuilder(commande).redirectErrorStream(true);
            constructeur.environment().putAll(environnement);
            Process p = constructeur.start();
            ByteArrayOutputStream octets = new ByteArrayOutputStream();
            p.getInputStream().transferTo(octets);
            return new Resultat(p.waitFor(), octets.toString(StandardCharsets.ISO_8859_1));
        }
    }

    /** One scenario, step after step. */
    static final class Deroulement {
        private final Lit lit;
        private final ScenarioTable s;
        private final Scenario script = new Scenario();
        private final HoteScripte hote = new HoteScripte(script);
        private final List<Long> lecteurs = new ArrayList<>();
        private final List<Integer> cartes = new ArrayList<>();
        private final Map<Integer, String> series = new HashMap<>();
        private final Map<Integer, Long> objets = new HashMap<>();
        private Etape courante;

        Deroulement(Lit lit, ScenarioTable s) {
            this.lit = lit;
            this.s = s;
        }

        void deroule() throws Exception {
            boolean lieParLeScenario = s.etapes().stream().anyMatch(e -> e.mot().equals("connecte"));
            if (lit.estModule()) {
                ModuleP11Test.reinitialise();
                // Slots and handles above 2^31, whose every bit the library
                // must keep (negative if a 32-bit build held one as an int).
                if ("hauts".equals(System.getProperty("tsnative.scenarios.identifiants"))) {
                    assertEquals(0, ModuleP11Test.premiersIdentifiants(0x80000001L, 0xFFFF0001L, 0xC0000001L));
                }
            }
            if (!lieParLeScenario) {
                hote.connecte(lit.chemin());
                hote.initialiseLibrairie();
            }
            if (lit.estModule()) {
                if (!s.vide()) {
                    lecteur();
                    carte(true);
                }
                ModuleP11Test.journalEfface();
            }
            script.efface();
            for (Etape e : s.etapes()) {
                courante = e;
                etape(e);
            }
        }

        private String ou() {
            return s.nom() + ", ligne " + (courante == null ? s.ligne() : courante.ligne());
        }

        // ---- Steps ----

        private void etape(Etape e) throws Exception {
            switch (e.mot()) {
                case "appel" -> appel(e);
                case "connecte" -> connecte(e);
                case "initialise" -> resultat(e, 0, hote::initialiseLibrairie);
                case "journal" -> journal(e);
                case "verifie" -> verifie(e);
                default -> geste(e.mots(), e.mot());
            }
        }

        private void geste(List<String> mots, String mot) {
            if (!lit.estModule()) fail(ou() + ": " + mot + " demande le module de test");
            switch (mot) {
                case "lecteur" -> lecteur();
                case "carte" -> carte(true);
                case "carte-hors" -> carte(false);
                case "retire" -> ModuleP11Test.retireCarte(carte(mots.get(0)));
                case "insere" -> ModuleP11Test.insereCarte(carte(mots.get(0)), lecteur(mots.get(1)));
                case "debranche" -> ModuleP11Test.debrancheLecteur(lecteur(mots.get(0)));
                case "rebranche" -> ModuleP11Test.rebrancheLecteur(lecteur(mots.get(0)));
                case "essais" -> ModuleP11Test.carteEssais(carte(mots.get(0)), qui(mots.get(1)), 3,
                        Integer.parseInt(mots.get(2)));
                case "sans-connexion-exigee" -> ModuleP11Test.carteConnexionExigee(carte(mots.get(0)), false);
                case "objet" -> {
                    long h = ModuleP11Test.carteAjouteObjet(carte(mots.get(0)), "KOR_DATA", octets(mots.get(1)), true,
                            true, true);
                    assertTrue(h != 0, ou());
                    objets.put(carte(mots.get(0)), h);
                }
                default -> fail(ou() + ": etape inconnue " + mot);
            }
        }

        private void lecteur() {
            lecteurs.add(ModuleP11Test.brancheLecteur());
        }

        private void carte(boolean inseree) {
            int n = cartes.size() + 1;
            String serie = "TSW\u00e9-000" + n;
            int carte = ModuleP11Test.creeCarte("TSW");
            byte[] brut = new byte[16];
            java.util.Arrays.fill(brut, (byte) ' ');
            byte[] debut = serie.getBytes(StandardCharsets.ISO_8859_1);
            System.arraycopy(debut, 0, brut, 0, debut.length);
            ModuleP11Test.carteNumeroSerieBrut(carte, brut);
            cartes.add(carte);
            series.put(carte, new String(brut, StandardCharsets.ISO_8859_1));
            if (inseree) ModuleP11Test.insereCarte(carte, lecteurs.get(lecteurs.size() - 1));
        }

        private int carte(String nom) {
            return cartes.get(Integer.parseInt(nom.substring(1)) - 1);
        }

        private long lecteur(String nom) {
            return lecteurs.get(Integer.parseInt(nom.substring(1)) - 1);
        }

        private static long qui(String mot) {
            return mot.equals("porteur") ? 1 : 0;
        }

        // ---- Calls ----

        private void connecte(Etape e) throws Exception {
            String chemin = switch (e.mot(0)) {
                case "module" -> lit.chemin();
                case "pas-une-bibliotheque" -> Banc.chemin("tsnative.pasUneLibrairie");
                case "sans-liste" -> Banc.chemin("tsnative.sansGetFunctionList");
                default -> throw new AssertionError(ou() + ": connecte " + e.mot(0));
            };
            script.journal.clear();
            resultat(e, 1, () -> hote.connecte(chemin));
        }

        /** The call's outcome against "-> RESULT" at word `depuis` (OK when none). */
        private void resultat(Etape e, int depuis, Banc.Operation operation) throws Exception {
            long attendu = 0;
            if (e.mots().size() > depuis && e.mot(depuis).equals("->")) attendu = code(e.mot(depuis + 1));
            long obtenu = 0;
            try {
                operation.lance();
            } catch (PKCS11Exception x) {
                obtenu = x.getErrorCode();
            }
            assertEquals(nomResultat(attendu), nomResultat(obtenu), ou());
        }

        private void appel(Etape e) throws Exception {
            script.efface();
            for (Invite i : e.invites()) script.repond(methode(i.genre()), reponse(i));
            String methode = e.mot(0);
            byte[][] valeur = new byte[1][];
            Banc.Operation operation = switch (methode) {
                case "etatConnexionCarte" -> hote::etatConnexionCarte;
                case "assistantAuthentification" -> hote::assistantAuthentification;
                case "etatSaisieCodePorteur" -> hote::etatSaisieCodePorteur;
                case "recyclageCodePorteur" -> hote::recyclageCodePorteur;
                case "authentificationApresRetraitCarte" -> hote::authentificationApresRetraitCarte;
                case "authentificationApresRetraitLecteur" -> hote::authentificationApresRetraitLecteur;
                case "lectureObjetDonneesApplicatives" -> () -> valeur[0] = hote.lectureObjetDonneesApplicatives();
                case "modificationObjetDonneesApplicatives" ->
                        () -> valeur[0] = hote.modificationObjetDonneesApplicatives();
                default -> throw new AssertionError(ou() + ": methode inconnue " + methode);
            };
            resultat(e, 1, operation);
            int iValeur = e.mots().indexOf("valeur");
            if (iValeur >= 0) {
                assertArrayEquals(valeurAttendue(e.mot(iValeur + 1)), valeur[0], ou() + ": valeur rendue");
            }
            // Every prompt as scripted, in order, showing what it must.
            List<String> attendues = e.invites().stream().map(i -> methode(i.genre())).toList();
            assertEquals(attendues, script.methodesAppelees(), ou() + ": invites");
            for (int k = 0; k < e.invites().size(); k++) attendu(e.invites().get(k), script.appels.get(k));
            assertEquals(List.of(), script.inattendus, ou());
            assertEquals(Map.of(), script.reponsesRestantes(), ou());
        }

        private static String methode(String genre) {
            return switch (genre) {
                case "code" -> "demandeSaisieCodePorteur";
                case "recyclage" -> "demandeRecyclageCodePorteur";
                case "action" -> "demandeActionLecteurCarte";
                case "choix" -> "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur";
                case "lecteur" -> "demandeConnexionLecteur";
                case "carte" -> "demandeInsertionCarte";
                case "modification" -> "demandeModificationObjetDonneesApplicatives";
                case "alerte" -> "alerteCarteRetrouvee";
                default -> throw new IllegalArgumentException("invite inconnue " + genre);
            };
        }

        private Scenario.Reponse reponse(Invite i) {
            List<String> r = i.reponse();
            Scenario.Reponse reponse = switch (i.genre()) {
                case "code" -> Scenario.code(r.size() > 1 ? Integer.parseInt(r.get(1)) : 0, texte(r.get(0)));
                case "recyclage" -> Scenario.recyclage(r.size() > 3 ? Integer.parseInt(r.get(3)) : 0, texte(r.get(0)),
                        texte(r.get(1)), texte(r.get(2)));
                case "action", "choix", "lecteur", "carte" -> Scenario.entier(Integer.parseInt(r.get(0)));
                case "modification" -> Scenario.valeur(Integer.parseInt(r.get(0)), octets(r.get(1)));
                case "alerte" -> Scenario.brut(null);
                default -> throw new AssertionError(ou() + ": invite " + i.genre());
            };
            if (i.gestes().isEmpty()) return reponse;
            return Scenario.apres(() -> {
                for (List<String> g : i.gestes()) geste(g.subList(1, g.size()), g.get(0));
            }, reponse);
        }

        private String texte(String mot) {
            if (mot.startsWith("\"")) return mot.substring(1);
            if (mot.equals("aucun")) return null;
            String code = lit.codes().get(mot);
            if (code == null) throw new AssertionError(ou() + ": code inconnu " + mot);
            return code;
        }

        /** What one prompt must have shown. */
        private void attendu(Invite i, Appel appel) {
            String ici = ou() + ": invite de la ligne " + i.ligne();
            List<String> a = i.attendu();
            // A last word naming a card: the prompt shows that card's serial
            // number (the first card's otherwise).
            String montree = cartes.isEmpty() ? null : series.get(cartes.get(0));
            if (!a.isEmpty() && a.get(a.size() - 1).matches("C[1-9]")) {
                montree = series.get(carte(a.get(a.size() - 1)));
                a = a.subList(0, a.size() - 1);
            }
            switch (i.genre()) {
                case "code", "recyclage" -> {
                    if (!a.isEmpty()) {
                        long[] messages = a.stream().mapToLong(this::message).toArray();
                        assertEquals(nomsMessages(messages), nomsMessages(appel.messages()), ici);
                    }
                    // The token's serial number as pkcs11-tool reads it, all 16 characters.
                    String serie = lit.estModule() ? montree : Jeton.numeroSerie();
                    assertEquals(serie, appel.serie(), ici + ": numero de serie");
                }
                case "action" -> {
                    if (!a.isEmpty()) {
                        int action = Integer.parseInt(a.get(0));
                        assertEquals(action, appel.action(), ici);
                        if (action == 1 || action == 3) assertNull(appel.numeroSerie(), ici + ": sans numero de serie");
                        else assertEquals(montree, appel.serie(), ici + ": numero de serie");
                    }
                }
                case "modification" -> {
                    if (!a.isEmpty()) assertArrayEquals(valeurAttendue(a.get(0)), appel.valeur(), ici + ": valeur montree");
                }
                default -> {
                }
            }
        }

        private void journal(Etape e) {
            if (e.mot(0).equals("aucun")) {
                assertEquals(List.of(), script.journal, ou());
                return;
            }
            int niveau = Integer.parseInt(e.mot(0));
            String debut = e.mot(1).substring(1);
            assertTrue(script.journal.stream().anyMatch(l -> l.niveau() == niveau && l.texte().startsWith(debut)),
                    ou() + ": journal " + script.journal);
            assertEquals(1, script.journal.size(), ou() + ": une ligne de journal: " + script.journal);
        }

        // ---- Checks ----

        private void verifie(Etape e) {
            String quoi = e.mot(0);
            if (!lit.estModule()) {
                verifieJeton(e, quoi);
                return;
            }
            switch (quoi) {
                case "connexion" -> assertEquals(switch (e.mot(2)) {
                    case "porteur" -> 1;
                    case "aucune" -> 0;
                    default -> 2;
                }, ModuleP11Test.carteEtatConnexion(carte(e.mot(1))), ou());
                case "essais" -> assertEquals(Integer.parseInt(e.mot(3)),
                        ModuleP11Test.carteEssaisRestants(carte(e.mot(1)), qui(e.mot(2))), ou());
                // A yes or no: a failure never shows a code.
                case "code" -> assertTrue(texte(e.mot(2)).equals(ModuleP11Test.carteCodePorteur(carte(e.mot(1)))),
                        ou() + ": le code porteur de la carte n'est pas " + e.mot(2));
                case "valeur" -> assertEquals(e.mot(2), HEX.formatHex(ModuleP11Test.objetValeur(objet(carte(e.mot(1))))),
                        ou());
                case "slot" -> assertEquals(lecteur(e.mot(2)), ModuleP11Test.carteSlot(carte(e.mot(1))), ou());
                // The sessions open on the reader's slot, the library's own ones.
                case "sessions" -> assertEquals(Long.parseLong(e.mot(2)), ModuleP11Test.sessionsOuvertes(lecteur(e.mot(1))),
                        ou() + ": sessions ouvertes sur " + e.mot(1));
                case "appels" -> assertEquals(Long.parseLong(e.mot(2)), ModuleP11Test.journalCompte(fonction(e.mot(1))),
                        ou());
                case "login" -> {
                    List<AppelJournal> logins = ModuleP11Test.journal(ModuleP11Test.C_Login);
                    int n = Integer.parseInt(e.mot(1));
                    assertTrue(logins.size() >= n, ou() + ": " + logins.size() + " C_Login seulement");
                    assertEquals(qui(e.mot(2)), logins.get(n - 1).typeUtilisateur, ou() + ": utilisateur");
                    assertEquals(Long.parseLong(e.mot(3)), logins.get(n - 1).longueurCode, ou() + ": longueur du code");
                }
                case "resultat" -> assertEquals(e.mot(3), nomResultat(resultat(fonction(e.mot(1)),
                        Integer.parseInt(e.mot(2)))), ou());
                default -> fail(ou() + ": verifie " + quoi);
            }
        }

        /**
         * On the token, what another process sees through pkcs11-tool: the
         * holder's code opens a session (and the bed's first code no longer
         * does, when it changed); the data object's value.
         */
        private void verifieJeton(Etape e, String quoi) {
            switch (quoi) {
                case "code" -> {
                    String code = texte(e.mot(2));
                    assertEquals(0, Jeton.ouvreAvec(code), ou() + ": le code " + e.mot(2) + " n'ouvre pas le jeton");
                    String ancien = lit.codes().get("PORTEUR");
                    if (!ancien.equals(code)) {
                        assertTrue(Jeton.ouvreAvec(ancien) != 0, ou() + ": l'ancien code ouvre encore le jeton");
                    }
                }
                case "valeur" -> assertArrayEquals(valeurAttendue(e.mot(2)), Jeton.valeur(), ou() + ": valeur lue par pkcs11-tool");
                default -> fail(ou() + ": verifie " + quoi + " demande le module de test");
            }
        }

        /** What the nth call (from 1) of a function answered during the scenario. */
        private long resultat(int fonction, int n) {
            List<AppelJournal> appels = ModuleP11Test.journal(fonction);
            assertTrue(appels.size() >= n, ou() + ": " + appels.size() + " appel(s) seulement");
            return appels.get(n - 1).resultat;
        }

        private long objet(int carte) {
            Long h = objets.get(carte);
            if (h == null) throw new AssertionError(ou() + ": pas d'objet sur la carte " + carte);
            return h;
        }

        private static int fonction(String nom) {
            for (int f = 0; f < ModuleP11Test.NB_FONCTIONS; f++) {
                if (ModuleP11Test.nomFonction(f).equals(nom)) return f;
            }
            throw new IllegalArgumentException("fonction inconnue " + nom);
        }

        // ---- Names and values ----

        private long code(String nom) {
            if (nom.equals("OK")) return 0;
            for (Map.Entry<Long, String> c : CodesRetour.tous().entrySet()) {
                if (c.getValue().equals(nom)) return c.getKey();
            }
            throw new AssertionError(ou() + ": code inconnu " + nom);
        }

        private long message(String nom) {
            if (nom.equals("0")) return 0;
            for (Map.Entry<Long, String> m : MessagesTS.tous().entrySet()) {
                if (m.getValue().equals(nom)) return m.getKey();
            }
            throw new AssertionError(ou() + ": message inconnu " + nom);
        }

        private static String nomResultat(long code) {
            String nom = CodesRetour.nom(code);
            return nom != null ? nom : String.format("0x%x", code);
        }

        private static List<String> nomsMessages(long[] messages) {
            List<String> noms = new ArrayList<>();
            for (long m : messages) {
                String nom = MessagesTS.nom(m);
                noms.add(nom != null ? nom : String.format("0x%x", m));
            }
            return noms;
        }

        private byte[] valeurAttendue(String mot) {
            if (mot.equals("VALEUR")) {
                if (lit.valeur() == null) throw new AssertionError(ou() + ": VALEUR demande le jeton");
                return lit.valeur();
            }
            return octets(mot);
        }

        private static byte[] octets(String hex) {
            return HEX.parseHex(hex);
        }
    }
}
