// The protocol texts are inline constants of ProtocolTexts.h (one definition
// for the library, emitted wherever they are used). This source keeps the
// header compiling on its own.
#include "ProtocolTexts.h"
