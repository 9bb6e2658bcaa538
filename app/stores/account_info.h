#pragma once
// The signed-in SIP account in memory (g_Account), one row of an account's User table.
// Password holds the cipher text (Crypto::Encrypt), never the plain password.

#include <string>

struct AccountInfo {
  std::string SIPUri;  // "sip:" + UserName + "@" + ProxyServer + ":" + ProxyPort
  std::string UserName;
  std::string AuthName;
  std::string Password;
  std::string ProxyServer;
  int ProxyPort = 0;
  std::string UserDomain;
  std::string StunServer;
  int StunServerPort = 0;
  bool AutoSignIn = false;  // no column: "Sign me in automatically"
  int RegVal = 45;          // registration interval [s]; 0 means the engine's own
  std::string XMPPUserName;
  std::string XMPPPassword;
  std::string XMPPServer;
  int XMPPServerPort = 0;
  int XMPPTLS = 0;
  std::string XMPPResource;
  int Tls = 0;   // 1 = SIP over TLS
  int Srtp = 0;  // 1 = SRTP

  void Clear() { *this = AccountInfo(); }
};
