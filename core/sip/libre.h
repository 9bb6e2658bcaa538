// libre's headers, included the one way they compile from C++: the C types they
// assume first, all inside extern "C".
#pragma once

// USE_OPENSSL exposes tls_openssl_context, through which the agent sets its
// own certificate checks.
#ifndef USE_OPENSSL
#define USE_OPENSSL 1
#endif

// Without stdbool.h's HAVE__BOOL, re_types.h defines false as 0, which breaks
// <optional>'s comparisons when it is read later: read it first.
#include <optional>

extern "C" {
#include <stdbool.h>
#include <stdint.h>
#include <sys/socket.h>
#include <re/re.h>
}

// Without HAVE__BOOL re_types.h also defines bool, true and false as macros; C++ has
// them as keywords, and a standard header read after it fails to compile (clang).
#undef bool
#undef true
#undef false
