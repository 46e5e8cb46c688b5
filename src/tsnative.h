// Shared declarations of tsnative, gathered: the result codes and message
// identifiers, the operation context and its callback slots, the native heap,
// the card controller's procedures and the runner of the card operations. No
// JNI here: the card controller builds without it.
#ifndef TSNATIVE_H
#define TSNATIVE_H

#include "tsnative_codes.h"
#include "tsnative_contexte.h"
#include "tsnative_controleur.h"
#include "tsnative_operations.h"
#include "tsnative_tas.h"

#endif
