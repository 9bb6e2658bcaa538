// libre's headers, included the one way they compile from C++: the C types they
// assume first, all inside extern "C".
#pragma once

// USE_OPENSSL exposes tls_openssl_context, through which the agent sets its
// own certificate checks.
#ifndef USE_OPENSSL
#define USE_OPENSSL 1
#endif

// libre defines false as a macro of type int, which <optional> cannot take when it
// comes later.
#include <optional>

extern "C" {
#include <stdbool.h>
#include <stdint.h>
#include <sys/socket.h>
#include <re/re.h>
}
