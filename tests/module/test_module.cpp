#include <gtest/gtest.h>
#include "module_test.h"
TEST(Module, Construit) { CK_FUNCTION_LIST_PTR p = nullptr; EXPECT_EQ(C_GetFunctionList(&p), CKR_OK); }
