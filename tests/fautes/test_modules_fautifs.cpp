// Answers no conforming module gives, which the fuzz target plays at random:
// here the ones it found harmful, played on purpose.
#include <cstring>

#include "banc_fautes.h"

namespace {

CK_FUNCTION_LIST g_liste;
CK_FUNCTION_LIST_PTR g_origine = nullptr;

// Fills the buffer as asked, then reports one byte more than it holds.
CK_RV C_GetAttributeValue__unOctetDeTrop(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    CK_RV rv = g_origine->C_GetAttributeValue(h, o, t, n);
    if (rv == CKR_OK && n == 1 && t[0].type == CKA_VALUE && t[0].pValue != nullptr) t[0].ulValueLen += 1;
    return rv;
}

class ModulesFautifs : public BancFautes {
protected:
    void fausse() {
        g_origine = ctx.pFonctionsP11;
        g_liste = *g_origine;
        g_liste.C_GetAttributeValue = C_GetAttributeValue__unOctetDeTrop;
        ctx.pFonctionsP11 = &g_liste;
    }
};

// The value's length once read must be the buffer's: a longer one would have
// Java, and the read-back comparison, read past the buffer.
TEST_F(ModulesFautifs, ValeurPlusLongueQueSonTampon) {
    for (Operation op : {OP_LECTURE_OBJET, OP_MODIFICATION_OBJET}) {
        SCOPED_TRACE(nomOperation(op));
        recommence();
        carteDuBanc();
        objetDuBanc(banc_.carte);
        connecteParAssistant();
        scriptModification();
        fausse();
        marque();
        Issue issue = lance(op);
        EXPECT_EQ(issue.rv, CKR_BUFFER_TOO_SMALL);
        EXPECT_TRUE(issue.valeur.empty());
        EXPECT_TRUE(appelsDe(RAPPEL_MODIFICATION_OBJET).empty()) << "prompted with a value of a wrong length";
        EXPECT_EQ(compte(MT_C_SetAttributeValue), 0u);
        verifieTasNatif(0);
    }
    verifieAucuneFuite();
}

}  // namespace
