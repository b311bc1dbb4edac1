/*
 * mtls.h -- the `mtls` Tcl package: TLS 1.2 and 1.3 client and server
 * channels stacked on ordinary Tcl channels, over OpenSSL 3 (opened when the
 * package is loaded, not at engine start-up).
 */
#ifndef MTLS_MTLS_H
#define MTLS_MTLS_H

#include <tcl.h>

#include "mtls/package.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Init of the package (refused in a safe interpreter): the ten ::mtls
 * commands, their ::tls aliases when no ::tls namespace exists, the
 * configuration table, and the interpreter's default option set. */
int Mtls_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* MTLS_MTLS_H */
