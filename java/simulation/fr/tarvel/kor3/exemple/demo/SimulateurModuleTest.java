package fr.tarvel.kor3.exemple.demo;

import fr.tarvel.kor3.exemple.vue.ActionMaterielle;
import fr.tarvel.kor3.exemple.vue.DemandeMaterielle;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * Simulated readers and one card on the programmable test module, driven
 * through its Java control class. The module tells where the card is; which
 * readers are unplugged is known here, since every change goes through here.
 */
public final class SimulateurModuleTest implements Simulateur {

    static final String NUMERO_SERIE = "DEMO-KOR-0001";
    private static final String LABEL_OBJET = "KOR_DATA";

    private static final Textes TEXTES_PREPARATION = new Textes();
    private final Textes textes = TEXTES_PREPARATION;
    private final List<Long> lecteurs = new ArrayList<>();
    private final Set<Long> debranches = new HashSet<>();
    private int carte;

    @Override
    public void demarre(String cheminModule, String codePorteur, String codeDeblocage, byte[] valeurObjet) {
        ModuleP11Test.charge(cheminModule);
        ModuleP11Test.reinitialise();
        lecteurs.add(ModuleP11Test.brancheLecteur());
        lecteurs.add(ModuleP11Test.brancheLecteur());
        carte = ModuleP11Test.creeCarte(NUMERO_SERIE);
        exige(carte > 0 && ModuleP11Test.carteCodes(carte, codePorteur, codeDeblocage) == 0, "carte");
        // Room for the codes a user may set in the demonstration's settings.
        exige(ModuleP11Test.carteLongueursCode(carte, 4, 16) == 0, "longueurs des codes");
        exige(ModuleP11Test.carteAjouteObjet(carte, LABEL_OBJET, valeurObjet, true, true, true) != 0, "objet");
        exige(ModuleP11Test.insereCarte(carte, lecteurs.get(0)) == 0, "insertion");
    }

    private static void exige(boolean condition, String etape) {
        if (!condition) {
            throw new IllegalStateException(TEXTES_PREPARATION.texte("simulation.preparationRefusee", etape));
        }
    }

    private long slotCarte() {
        return ModuleP11Test.carteSlot(carte);
    }

    @Override
    public List<String> etat() {
        List<String> lignes = new ArrayList<>();
        long slotCarte = slotCarte();
        for (long lecteur : lecteurs) {
            String contenu = lecteur == slotCarte
                    ? textes.texte("simulation.lecteurCarte", NUMERO_SERIE)
                    : textes.texte("simulation.lecteurVide");
            lignes.add(textes.texte(debranches.contains(lecteur) ? "simulation.lecteurDebranche" : "simulation.lecteur",
                    Long.toString(lecteur), contenu));
        }
        if (slotCarte == ModuleP11Test.AUCUN) {
            lignes.add(textes.texte("simulation.carteHorsLecteur", NUMERO_SERIE));
        }
        return lignes;
    }

    @Override
    public List<Long> lecteurs() {
        return List.copyOf(lecteurs);
    }

    @Override
    public String brancheLecteur() {
        long lecteur = ModuleP11Test.brancheLecteur();
        if (lecteur == ModuleP11Test.AUCUN) {
            return refus(textes.texte("simulation.etape.branchement"));
        }
        lecteurs.add(lecteur);
        return textes.texte("simulation.fait.brancheLecteur", Long.toString(lecteur));
    }

    @Override
    public String debrancheLecteur(long idSlot) {
        if (ModuleP11Test.debrancheLecteur(idSlot) != 0) {
            return refus(textes.texte("simulation.etape.debranchement", Long.toString(idSlot)));
        }
        debranches.add(idSlot);
        return textes.texte("simulation.fait.debrancheLecteur", Long.toString(idSlot));
    }

    @Override
    public String rebrancheLecteur(long idSlot) {
        if (ModuleP11Test.rebrancheLecteur(idSlot) != 0) {
            return refus(textes.texte("simulation.etape.rebranchement", Long.toString(idSlot)));
        }
        debranches.remove(idSlot);
        return textes.texte("simulation.fait.rebrancheLecteur", Long.toString(idSlot));
    }

    @Override
    public String insereCarte(long idSlot) {
        if (slotCarte() == idSlot) {
            return textes.texte("simulation.fait.insereCarte", Long.toString(idSlot));
        }
        if (slotCarte() != ModuleP11Test.AUCUN && ModuleP11Test.retireCarte(carte) != 0) {
            return refus(textes.texte("simulation.etape.retrait"));
        }
        if (ModuleP11Test.insereCarte(carte, idSlot) != 0) {
            return refus(textes.texte("simulation.etape.insertion", Long.toString(idSlot)));
        }
        return textes.texte("simulation.fait.insereCarte", Long.toString(idSlot));
    }

    @Override
    public String retireCarte() {
        long depuis = slotCarte();
        if (depuis == ModuleP11Test.AUCUN || ModuleP11Test.retireCarte(carte) != 0) {
            return refus(textes.texte("simulation.etape.retrait"));
        }
        return textes.texte("simulation.fait.retireCarte", Long.toString(depuis));
    }

    private String refus(String quoi) {
        return textes.texte("simulation.refus", quoi);
    }

    @Override
    public List<ActionMaterielle> propositions(DemandeMaterielle demande, String numeroSerie) {
        List<ActionMaterielle> actions = new ArrayList<>();
        long slotCarte = slotCarte();
        switch (demande) {
            case CONNEXION_LECTEUR:
                actions.add(action("simulation.action.brancheLecteur", null, this::brancheLecteur));
                ajouteRebranchements(actions);
                break;
            case RETRAIT_CARTE:
                if (slotCarte != ModuleP11Test.AUCUN) {
                    actions.add(action("simulation.action.retireCarte", slotCarte, this::retireCarte));
                }
                break;
            case DEBRANCHEMENT_LECTEUR:
                if (slotCarte != ModuleP11Test.AUCUN && !debranches.contains(slotCarte)) {
                    actions.add(action("simulation.action.debrancheLecteur", slotCarte,
                            () -> debrancheLecteur(slotCarte)));
                }
                break;
            case REBRANCHEMENT_LECTEUR:
                ajouteRebranchements(actions);
                ajouteInsertions(actions, slotCarte);
                break;
            case INSERTION_CARTE:
            case REMISE_CARTE:
            default:
                ajouteInsertions(actions, slotCarte);
                break;
        }
        return actions;
    }

    private void ajouteRebranchements(List<ActionMaterielle> actions) {
        for (long lecteur : lecteurs) {
            if (debranches.contains(lecteur)) {
                actions.add(action("simulation.action.rebrancheLecteur", lecteur, () -> rebrancheLecteur(lecteur)));
            }
        }
    }

    /** Putting the card in any plugged-in reader that does not hold it already. */
    private void ajouteInsertions(List<ActionMaterielle> actions, long slotCarte) {
        for (long lecteur : lecteurs) {
            if (lecteur != slotCarte && !debranches.contains(lecteur)) {
                actions.add(action("simulation.action.insereCarte", lecteur, () -> insereCarte(lecteur)));
            }
        }
    }

    private ActionMaterielle action(String cle, Long lecteur, java.util.function.Supplier<String> effet) {
        String libelle = lecteur == null ? textes.texte(cle) : textes.texte(cle, Long.toString(lecteur));
        return new ActionMaterielle(libelle, effet);
    }
}
