package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.test.jni.Scenario.apres;
import static fr.tarvel.kor3.test.jni.Scenario.brut;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.leve;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.Function;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Hosts that break their contract: a missing prompt method, a prompt that
 * throws, answers of the wrong shape. The JVM must see the first exception,
 * and the library and the module must be left fit for the next operation.
 */
class HotesFautifsTest extends BaseModule {

    private static final byte[] VALEUR = {7, 7};
    private long objet;

    /** An operation of a host, and what the module needs for the host's missing prompt to be reached. */
    @FunctionalInterface
    interface Lancement {
        void lance(TraitementsSpecifiquesImplementation hote, BaseModule test) throws Exception;
    }

    static Stream<Arguments> methodesAbsentes() {
        Lancement assistant = (h, t) -> h.assistantAuthentification();
        return Stream.of(
                Arguments.of("demandeConnexionLecteur", (Function<Scenario, TraitementsSpecifiquesImplementation>)
                        HotesIncomplets.SansConnexionLecteur::new, (Lancement) (h, t) -> {
                            ModuleP11Test.debrancheLecteur(t.lecteur);
                            h.assistantAuthentification();
                        }),
                Arguments.of("demandeInsertionCarte", (Function<Scenario, TraitementsSpecifiquesImplementation>)
                        HotesIncomplets.SansInsertionCarte::new, (Lancement) (h, t) -> {
                            ModuleP11Test.retireCarte(t.carte);
                            h.assistantAuthentification();
                        }),
                Arguments.of("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur",
                        (Function<Scenario, TraitementsSpecifiquesImplementation>) HotesIncomplets.SansChoixJeu::new,
                        (Lancement) (h, t) -> h.etatSaisieCodePorteur()),
                Arguments.of("demandeSaisieCodePorteur",
                        (Function<Scenario, TraitementsSpecifiquesImplementation>) HotesIncomplets.SansSaisieCode::new,
                        assistant),
                Arguments.of("demandeSaisieCodePorteur", (Function<Scenario, TraitementsSpecifiquesImplementation>)
                        HotesIncomplets.SaisieCodeAutreSignature::new, assistant),
                Arguments.of("demandeRecyclageCodePorteur",
                        (Function<Scenario, TraitementsSpecifiquesImplementation>) HotesIncomplets.SansRecyclage::new,
                        (Lancement) (h, t) -> h.recyclageCodePorteur()),
                Arguments.of("demandeActionLecteurCarte", (Function<Scenario, TraitementsSpecifiquesImplementation>)
                        HotesIncomplets.SansActionLecteurCarte::new,
                        (Lancement) (h, t) -> h.authentificationApresRetraitCarte()),
                Arguments.of("alerteCarteRetrouvee",
                        (Function<Scenario, TraitementsSpecifiquesImplementation>) HotesIncomplets.SansAlerte::new,
                        (Lancement) (h, t) -> {
                            t.scenario.repond("demandeActionLecteurCarte",
                                    apres(() -> ModuleP11Test.retireCarte(t.carte), entier(0)),
                                    apres(() -> ModuleP11Test.insereCarte(t.carte, t.lecteur), entier(0)));
                            h.authentificationApresRetraitCarte();
                        }),
                Arguments.of("demandeModificationObjet", (Function<Scenario, TraitementsSpecifiquesImplementation>)
                        HotesIncomplets.SansModification::new, (Lancement) (h, t) -> {
                            t.scenario.repond("demandeSaisieCodePorteur", code(CODE));
                            h.modificationObjetDonneesApplicatives();
                        }));
    }

    @ParameterizedTest(name = "[{index}] {0}")
    @MethodSource("methodesAbsentes")
    void methodeAbsente_exceptionQuiLaNomme(String methode, Function<Scenario, TraitementsSpecifiquesImplementation>
            fabrique, Lancement lancement) throws Exception {
        objet = objetDonnees(carte, VALEUR, true);
        TraitementsSpecifiquesImplementation fautif = fabrique.apply(scenario);
        Exception e = assertThrows(Exception.class, () -> lancement.lance(fautif, this));
        assertSame(Exception.class, e.getClass(), "java.lang.Exception, pas " + e.getClass());
        assertEquals("Methode " + methode + " inexistante", e.getMessage());
        // Nothing more is put to the host once the exception is pending (the
        // PIN prompt after a missing alert among others): every prompt called
        // had its answer queued.
        assertEquals(List.of(), scenario.inattendus);
        verifieModuleIntactEtOperationSuivantePossible();
    }

    /**
     * The interface an application implements is what the library looks up:
     * each host above lacks one method of HoteTS, with that method's name
     * and JNI signature, and the library ends its operation naming it; the
     * host without log lacks the last one. Every method of the interface is
     * thus one the library needs, and the scripted host, which implements
     * the interface, is the one every other test shows the library calling.
     */
    @Test
    void hoteTS_chaqueMethodeEstCelleQueLaLibrairieCherche() throws Exception {
        Set<String> interfaceHote = Stream.of(HoteTS.class.getMethods())
                .filter(m -> !Modifier.isStatic(m.getModifiers()))
                .map(HotesFautifsTest::signatureJni).collect(Collectors.toCollection(TreeSet::new));
        List<Class<?>> hotes = new ArrayList<>();
        for (Arguments a : methodesAbsentes().collect(Collectors.toList())) {
            @SuppressWarnings("unchecked")
            Function<Scenario, TraitementsSpecifiquesImplementation> fabrique =
                    (Function<Scenario, TraitementsSpecifiquesImplementation>) a.get()[1];
            hotes.add(fabrique.apply(new Scenario()).getClass());
        }
        hotes.add(HoteSansLog.class);
        Set<String> exigees = new TreeSet<>();
        for (Class<?> hote : hotes) {
            Set<String> offertes = Stream.of(hote.getMethods()).map(HotesFautifsTest::signatureJni)
                    .collect(Collectors.toSet());
            List<String> manquantes = interfaceHote.stream().filter(m -> !offertes.contains(m))
                    .collect(Collectors.toList());
            assertEquals(1, manquantes.size(), hote.getSimpleName() + " manque de " + manquantes);
            exigees.addAll(manquantes);
        }
        assertEquals(interfaceHote, exigees, "methodes de HoteTS dont l'absence n'est pas essayee");
    }

    /** "name(descriptor)" as GetMethodID looks a method up. */
    private static String signatureJni(Method m) {
        StringBuilder sb = new StringBuilder(m.getName()).append('(');
        for (Class<?> type : m.getParameterTypes()) sb.append(descripteur(type));
        return sb.append(')').append(descripteur(m.getReturnType())).toString();
    }

    private static String descripteur(Class<?> type) {
        if (type.isArray()) return type.getName().replace('.', '/');
        if (type == void.class) return "V";
        if (type == int.class) return "I";
        if (type == long.class) return "J";
        if (type == byte.class) return "B";
        if (type == char.class) return "C";
        if (type == boolean.class) return "Z";
        if (type.isPrimitive()) throw new IllegalArgumentException(type.getName());
        return "L" + type.getName().replace('.', '/') + ";";
    }

    @Test
    void inviteQuiLeve_laJvmVoitSonException() throws Exception {
        IllegalStateException panne = new IllegalStateException("hote en panne");
        scenario.repond("demandeSaisieCodePorteur", leve(panne));
        IllegalStateException e = assertThrows(IllegalStateException.class, hote::assistantAuthentification);
        assertSame(panne, e);
        scenario.repond("demandeRecyclageCodePorteur", leve(new ClassCastException("mauvaise reponse")));
        assertThrows(ClassCastException.class, hote::recyclageCodePorteur);
        verifieModuleIntactEtOperationSuivantePossible();
    }

    static Stream<Arguments> reponsesMalFormees() {
        char[] code = CODE.toCharArray();
        return Stream.of(
                Arguments.of("nulle", null, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                Arguments.of("vide", new Object[0], CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                Arguments.of("courte", new Object[] {0}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                Arguments.of("element0Nul", new Object[] {null, code}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                Arguments.of("element0Chaine", new Object[] {"0", code}, null, "Methode intValue inexistante"),
                Arguments.of("element1Chaine", new Object[] {0, CODE}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                Arguments.of("element1Octets", new Object[] {0, new byte[] {'1', '2', '3', '4'}},
                        CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                // Element 1 is no char[]: the request stops there, element 0 is not read.
                Arguments.of("tableauDeChaines", new String[] {"0", CODE}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("reponsesMalFormees")
    void reponseMalFormee_abandonOuExceptionSansLogin(String nom, Object[] reponse, Long code, String message)
            throws Exception {
        objet = objetDonnees(carte, VALEUR, true);
        scenario.repond("demandeSaisieCodePorteur", brut(reponse));
        if (code != null) {
            Banc.echoueAvec(code, hote::assistantAuthentification);
        } else {
            Exception e = assertThrows(Exception.class, hote::assistantAuthentification);
            assertSame(Exception.class, e.getClass());
            assertEquals(message, e.getMessage());
        }
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
        verifieModuleIntactEtOperationSuivantePossible();
    }

    @Test
    void elementZeroNonInteger_maisAvecIntValue() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", brut(new Object[] {0L, CODE.toCharArray()}));
        hote.assistantAuthentification();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void recyclageOuModificationMalFormes_rienNEstChange() throws Exception {
        objet = objetDonnees(carte, VALEUR, true);
        scenario.repond("demandeRecyclageCodePorteur",
                brut(new Object[] {0, DEBLOCAGE.toCharArray(), "5678".toCharArray(), "5678".getBytes()}));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::recyclageCodePorteur);
        assertEquals(CODE, ModuleP11Test.carteCodePorteur(carte));
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_InitPIN));

        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives", brut(new Object[] {0, "88".toCharArray()}));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::modificationObjetDonneesApplicatives);
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_SetAttributeValue));
        verifieModuleIntactEtOperationSuivantePossible();
    }

    @Test
    void hoteSansLog_exceptionQuiLeNommeEtConnecteVaJusquauBout() throws Exception {
        Scenario sansLog = new Scenario();
        HoteSansLog fautif = new HoteSansLog(sansLog);
        Exception e = assertThrows(Exception.class, () -> fautif.connecte(module));
        assertSame(Exception.class, e.getClass());
        assertEquals("Methode log inexistante", e.getMessage());
        assertEquals(List.of(), sansLog.appels, "rien d'autre n'est appele sur l'objet");
        // The binding went on: the list is bound and the context made.
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);

        // The first exception stands: not the PKCS11Exception of the missing C_GetFunctionList.
        e = assertThrows(Exception.class, () -> fautif.connecte(Banc.chemin("tsnative.sansGetFunctionList")));
        assertSame(Exception.class, e.getClass());
        assertEquals("Methode log inexistante", e.getMessage());
        hote.connecte(module);
    }

    /** The object untouched, and the library serves the next call to its end. */
    private void verifieModuleIntactEtOperationSuivantePossible() throws Exception {
        assertEquals(List.of(), scenario.inattendus, "invites sans reponse prevue");
        if (objet != 0) assertArrayEquals(VALEUR, ModuleP11Test.objetValeur(objet));
        scenario.efface();
        // Put back what the case took away, then run an operation to its end.
        ModuleP11Test.rebrancheLecteur(lecteur);
        if (ModuleP11Test.carteSlot(carte) == ModuleP11Test.AUCUN) ModuleP11Test.insereCarte(carte, lecteur);
        // The PIN entry closes every session first: it always asks, whatever was left.
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_B));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.etatSaisieCodePorteur();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }
}
