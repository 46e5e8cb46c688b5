package fr.tarvel.kor3.test;

import java.util.Arrays;

/** One call of the module's journal, read from the array ModuleP11Test.journalEntree gives. */
public final class AppelJournal {

    /** Position in the journal (0-based). */
    public final long index;
    /** Function number (ModuleP11Test.C_*). */
    public final int fonction;
    /** What the call answered. */
    public final long resultat;
    /** The result came from an injection. */
    public final boolean injecte;
    /** Slot argument, or ModuleP11Test.AUCUN. */
    public final long slot;
    /** Session argument or the session opened, or ModuleP11Test.AUCUN. */
    public final long session;
    /** C_OpenSession flags. */
    public final long drapeaux;
    /** C_GetSlotList tokenPresent. */
    public final boolean jetonPresent;
    /** C_GetSlotList: list pointer NULL. */
    public final boolean listeNulle;
    /** C_GetSlotList: count given in; C_FindObjects: max. */
    public final long compte;
    /** Count given back (slots, objects found). */
    public final long compteRendu;
    /** C_OpenSession application pointer, as an address. */
    public final long pApplication;
    /** C_OpenSession: notify callback NULL. */
    public final boolean notifyNulle;
    /** C_Login user type. */
    public final long typeUtilisateur;
    /** C_Login / C_InitPIN PIN length. */
    public final long longueurCode;
    /** C_Login / C_InitPIN: PIN pointer NULL. */
    public final boolean codeNul;
    /** Object argument; C_FindObjects: last handle given. */
    public final long objet;
    /** Template count given (may exceed the entries kept). */
    public final long nbAttributs;

    private final long[] types;
    private final long[] longueurs;
    private final boolean[] valeursNulles;
    private final byte[][] valeurs;

    /**
     * @param brut the array of ModuleP11Test.journalEntree
     * @param valeurs value bytes of the template entries kept (index k), may be
     *     shorter than attributsGardes() or hold nulls
     */
    public AppelJournal(long index, long[] brut, byte[][] valeurs) {
        if (brut.length != ModuleP11Test.TAILLE_ENTREE_JOURNAL) {
            throw new IllegalArgumentException("Entree de journal de " + brut.length + " valeurs, attendu "
                    + ModuleP11Test.TAILLE_ENTREE_JOURNAL);
        }
        this.index = index;
        fonction = (int) brut[ModuleP11Test.J_FONCTION];
        resultat = brut[ModuleP11Test.J_RESULTAT];
        injecte = brut[ModuleP11Test.J_INJECTE] != 0;
        slot = brut[ModuleP11Test.J_SLOT];
        session = brut[ModuleP11Test.J_SESSION];
        drapeaux = brut[ModuleP11Test.J_DRAPEAUX];
        jetonPresent = brut[ModuleP11Test.J_JETON_PRESENT] != 0;
        listeNulle = brut[ModuleP11Test.J_LISTE_NULLE] != 0;
        compte = brut[ModuleP11Test.J_COMPTE];
        compteRendu = brut[ModuleP11Test.J_COMPTE_RENDU];
        pApplication = brut[ModuleP11Test.J_P_APPLICATION];
        notifyNulle = brut[ModuleP11Test.J_NOTIFY_NULLE] != 0;
        typeUtilisateur = brut[ModuleP11Test.J_TYPE_UTILISATEUR];
        longueurCode = brut[ModuleP11Test.J_LONGUEUR_CODE];
        codeNul = brut[ModuleP11Test.J_CODE_NUL] != 0;
        objet = brut[ModuleP11Test.J_OBJET];
        nbAttributs = brut[ModuleP11Test.J_NB_ATTRIBUTS];

        int n = attributsGardes(nbAttributs);
        types = new long[n];
        longueurs = new long[n];
        valeursNulles = new boolean[n];
        this.valeurs = new byte[n][];
        for (int k = 0; k < n; k++) {
            int base = ModuleP11Test.J_ATTRIBUTS + k * ModuleP11Test.J_PAS_ATTRIBUT;
            types[k] = brut[base + ModuleP11Test.J_ATTRIBUT_TYPE];
            longueurs[k] = brut[base + ModuleP11Test.J_ATTRIBUT_LONGUEUR];
            valeursNulles[k] = brut[base + ModuleP11Test.J_ATTRIBUT_VALEUR_NULLE] != 0;
            if (valeurs != null && k < valeurs.length && valeurs[k] != null) {
                this.valeurs[k] = valeurs[k].clone();
            }
        }
    }

    /** Template entries the journal keeps for a template of nbAttributs (unsigned). */
    static int attributsGardes(long nbAttributs) {
        return Long.compareUnsigned(nbAttributs, ModuleP11Test.NB_ATTRIBUTS_JOURNAL) < 0
                ? (int) nbAttributs : ModuleP11Test.NB_ATTRIBUTS_JOURNAL;
    }

    /** Template entries kept: min(nbAttributs, NB_ATTRIBUTS_JOURNAL). */
    public int attributsGardes() {
        return types.length;
    }

    /** CKA_ type of template entry k. */
    public long typeAttribut(int k) {
        return types[k];
    }

    /** ulValueLen given for template entry k. */
    public long longueurAttribut(int k) {
        return longueurs[k];
    }

    /** pValue of template entry k was NULL. */
    public boolean valeurNulle(int k) {
        return valeursNulles[k];
    }

    /** First value bytes given for template entry k (a copy), or null. */
    public byte[] valeurAttribut(int k) {
        return valeurs[k] == null ? null : valeurs[k].clone();
    }

    /** Function name, from the Java side table. */
    public String nomFonction() {
        return ModuleP11Test.nomConnu(fonction);
    }

    @Override
    public String toString() {
        StringBuilder s = new StringBuilder();
        s.append('#').append(index).append(' ').append(nomFonction())
                .append(" -> 0x").append(Long.toHexString(resultat));
        if (injecte) {
            s.append(" (injecte)");
        }
        s.append(" slot=").append(slot).append(" session=").append(session)
                .append(" objet=").append(objet);
        if (types.length > 0) {
            s.append(" attributs=[");
            for (int k = 0; k < types.length; k++) {
                if (k > 0) {
                    s.append(", ");
                }
                s.append("0x").append(Long.toHexString(types[k])).append('/').append(longueurs[k]);
                if (valeursNulles[k]) {
                    s.append(" NULL");
                } else if (valeurs[k] != null) {
                    s.append(' ').append(Arrays.toString(valeurs[k]));
                }
            }
            s.append(']');
        }
        return s.toString();
    }
}
