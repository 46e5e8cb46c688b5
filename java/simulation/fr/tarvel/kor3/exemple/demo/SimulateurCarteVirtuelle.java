package fr.tarvel.kor3.exemple.demo;

import fr.tarvel.kor3.exemple.vue.ActionMaterielle;
import fr.tarvel.kor3.exemple.vue.DemandeMaterielle;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.test.carte.PileCarte;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/**
 * A real PC/SC stack in the demonstration: pcscd with two virtual readers and
 * a virtual PKCS#15 card, driven through the card tests' pilot (pile_carte.py),
 * the library reaching the card through OpenSC. The launcher runs the JVM in
 * the pilot's private namespaces, so this pcscd is the demonstration's own.
 * Readers 1 and 2 are the stack's "Lecteur A" and "Lecteur B".
 */
public final class SimulateurCarteVirtuelle implements Simulateur {

    static final String NUMERO_SERIE = "5453000000000001";
    private static final String CARTE = "carte";
    private static final String[] LECTEURS = {PileCarte.LECTEUR_A, PileCarte.LECTEUR_B};
    /**
     * OpenSC answers C_GetSlotInfo from a one-second cache: a removal made
     * from a prompt would not show yet when the prompt returns.
     */
    private static final long CACHE_OPENSC_MS = 1100;

    private final Textes textes = new Textes();
    private PileCarte pile;

    @Override
    public void demarre(String cheminModule, String codePorteur, String codeDeblocage, byte[] valeurObjet) {
        // The card takes PINs of 4 to 8 characters and an unblocking code of 8.
        if (codePorteur.length() < 4 || codePorteur.length() > 8 || codeDeblocage.length() != 8) {
            throw new IllegalStateException(textes.texte("carteVirtuelle.codes"));
        }
        Path dossier = Path.of(propriete("tsnative.carte.dossier"));
        pile = PileCarte.demarre(Path.of(propriete("tsnative.carte.pilote")), dossier);
        // Services and card files go with the JVM, the card's codes with them.
        Runtime.getRuntime().addShutdownHook(new Thread(() -> arrete(dossier), "arret-pile-carte"));
        pile.demarrePcsc();
        pile.ecritCarte(CARTE, NUMERO_SERIE, "CARTE VIRTUELLE", codePorteur, codeDeblocage, valeurObjet);
        pile.insere(CARTE, PileCarte.LECTEUR_A);
    }

    private static String propriete(String nom) {
        String valeur = System.getProperty(nom);
        if (valeur == null || valeur.isEmpty()) {
            throw new IllegalStateException(nom);
        }
        return valeur;
    }

    private void arrete(Path dossier) {
        pile.close();
        try (Stream<Path> fichiers = Files.walk(dossier)) {
            for (Path f : (Iterable<Path>) fichiers.sorted(Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(f);
            }
        } catch (IOException e) {
            // A folder of the system's temporary area: left for it to clean.
        }
    }

    private static long numero(String lecteur) {
        return lecteur.equals(PileCarte.LECTEUR_A) ? 1 : 2;
    }

    private static String lecteur(long numero) {
        return numero >= 1 && numero <= LECTEURS.length ? LECTEURS[(int) numero - 1] : null;
    }

    /** The reader holding the card (1 or 2), or 0. */
    private long lecteurDeLaCarte(List<PileCarte.EtatLecteur> etats) {
        for (PileCarte.EtatLecteur e : etats) {
            if (CARTE.equals(e.carte())) {
                return numero(e.lecteur());
            }
        }
        return 0;
    }

    @Override
    public List<String> etat() {
        List<String> lignes = new ArrayList<>();
        List<PileCarte.EtatLecteur> etats = pile.etat();
        for (PileCarte.EtatLecteur e : etats) {
            String contenu = e.carte() == null ? textes.texte("simulation.lecteurVide")
                    : textes.texte("simulation.lecteurCarte", NUMERO_SERIE);
            lignes.add(textes.texte(e.branche() ? "carteVirtuelle.lecteur" : "carteVirtuelle.lecteurDebranche",
                    Long.toString(numero(e.lecteur())), e.lecteur(), contenu));
        }
        if (lecteurDeLaCarte(etats) == 0) {
            lignes.add(textes.texte("simulation.carteHorsLecteur", NUMERO_SERIE));
        }
        return lignes;
    }

    @Override
    public List<Long> lecteurs() {
        return List.of(1L, 2L);
    }

    @Override
    public String brancheLecteur() {
        return textes.texte("carteVirtuelle.deuxLecteurs");
    }

    /** Runs a request of the pilot; its refusal, or its failure, as the simulator's refusal. */
    private String fait(Runnable action, String cle, long lecteur) {
        try {
            action.run();
        } catch (IllegalStateException | java.io.UncheckedIOException e) {
            return textes.texte("simulation.refus", e.getMessage());
        }
        return textes.texte(cle, Long.toString(lecteur));
    }

    @Override
    public String debrancheLecteur(long numero) {
        return fait(() -> pile.debranche(lecteur(numero)), "simulation.fait.debrancheLecteur", numero);
    }

    @Override
    public String rebrancheLecteur(long numero) {
        return fait(() -> pile.rebranche(lecteur(numero)), "simulation.fait.rebrancheLecteur", numero);
    }

    @Override
    public String insereCarte(long numero) {
        long depuis = lecteurDeLaCarte(pile.etat());
        return fait(() -> {
            if (depuis == numero) {
                return;
            }
            if (depuis != 0) {
                pile.retire(CARTE);
            }
            pile.insere(CARTE, lecteur(numero));
        }, "simulation.fait.insereCarte", numero);
    }

    @Override
    public String retireCarte() {
        long depuis = lecteurDeLaCarte(pile.etat());
        if (depuis == 0) {
            return textes.texte("simulation.refus", textes.texte("simulation.etape.retrait"));
        }
        return fait(() -> pile.retire(CARTE), "simulation.fait.retireCarte", depuis);
    }

    @Override
    public List<ActionMaterielle> propositions(DemandeMaterielle demande, String numeroSerie) {
        List<ActionMaterielle> actions = new ArrayList<>();
        List<PileCarte.EtatLecteur> etats = pile.etat();
        long carte = lecteurDeLaCarte(etats);
        switch (demande) {
            case CONNEXION_LECTEUR:
                ajouteRebranchements(actions, etats);
                break;
            case RETRAIT_CARTE:
                if (carte != 0) {
                    actions.add(action("carteVirtuelle.action.retireCarte", carte, this::retireCarte));
                }
                break;
            case DEBRANCHEMENT_LECTEUR:
                for (PileCarte.EtatLecteur e : etats) {
                    if (e.branche() && CARTE.equals(e.carte())) {
                        actions.add(action("carteVirtuelle.action.debrancheLecteur", carte,
                                () -> debrancheLecteur(numero(e.lecteur()))));
                    }
                }
                break;
            case REBRANCHEMENT_LECTEUR:
                ajouteRebranchements(actions, etats);
                ajouteInsertions(actions, etats, carte);
                break;
            case INSERTION_CARTE:
            case REMISE_CARTE:
            default:
                ajouteInsertions(actions, etats, carte);
                break;
        }
        return actions;
    }

    private void ajouteRebranchements(List<ActionMaterielle> actions, List<PileCarte.EtatLecteur> etats) {
        for (PileCarte.EtatLecteur e : etats) {
            if (!e.branche()) {
                long n = numero(e.lecteur());
                actions.add(action("carteVirtuelle.action.rebrancheLecteur", n, () -> rebrancheLecteur(n)));
            }
        }
    }

    /** Putting the card in any plugged-in reader that does not hold it already. */
    private void ajouteInsertions(List<ActionMaterielle> actions, List<PileCarte.EtatLecteur> etats, long carte) {
        for (PileCarte.EtatLecteur e : etats) {
            long n = numero(e.lecteur());
            if (e.branche() && n != carte) {
                actions.add(action("carteVirtuelle.action.insereCarte", n, () -> insereCarte(n)));
            }
        }
    }

    /** An action of a prompt: done on the stack, then the time OpenSC's cache takes. */
    private ActionMaterielle action(String cle, long lecteur, java.util.function.Supplier<String> effet) {
        return new ActionMaterielle(textes.texte(cle, Long.toString(lecteur)), () -> {
                    String fait = effet.get();
                    try {
                        Thread.sleep(CACHE_OPENSC_MS);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                    return fait;
                });
    }
}
