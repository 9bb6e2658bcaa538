#pragma once
// A core and device library that record every call as "name(arg, ...)" (the core handle
// left out) and answer from a script. One fake at a time: the table's plain functions
// reach the fake that is alive.
//
// It models the core's calls as far as the call window relies on them: session ids
// count up and are never reused, a call can be held only once it has media (answered),
// a conference needs two calls with media, and an ended call is gone.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/shell/core_api.h"

class FakeCoreApi {
 public:
  FakeCoreApi();
  ~FakeCoreApi();
  FakeCoreApi(const FakeCoreApi&) = delete;
  FakeCoreApi& operator=(const FakeCoreApi&) = delete;

  const CoreApi& api() const;
  // The handle that a successful Halvero_initialize returns.
  static HalveroCore* handle();

  // Script.
  bool localIpFound = true;
  std::deque<bool> initializeResults;  // next results of initialize; success when empty
  bool registerAccepted = true;
  int callResult = 1;   // below 1: call fails with it; otherwise a new session id
  bool referAccepted = true;
  bool sendVideoResult = true;
  bool sendPagerResult = true;
  int inputVolume = 1000;
  int outputVolume = 2000;
  // The device lists; cameraCount below 0 reports that count instead of the list's size.
  std::vector<std::string> audioInputs{"Mic A", "Mic B"};
  std::vector<std::string> audioOutputs{"Speaker A", "Speaker B"};
  std::vector<std::string> cameras{"Camera A", "Camera B"};
  int cameraCount = 0;
  int loopbackResult = 1;       // what the loopback test's start returns
  bool previewResult = true;    // what the preview's start returns

  // The core's calls, by session id.
  struct Session {
    bool incoming = false;
    bool media = false;  // answered, by us or the peer
    bool held = false;
  };
  std::map<int, Session> sessions;
  int nextSessionId = 1;
  int badIdCalls = 0;  // call-control calls with a session id of 0 or below
  // A call arrives: its new session id (the test then delivers the incoming event).
  int Arrive();
  // The peer answers our call (the test then delivers the answered event).
  void PeerAnswers(int sessionId);
  // The call ends on the peer's side (the test then delivers failure or closed).
  void PeerEnds(int sessionId) { sessions.erase(sessionId); }

  // Record.
  std::vector<std::string> calls;
  std::vector<int> sipPorts;       // the port of each initialize
  std::string lastPassword;        // as initialize got it
  SIPCallbackEvent* lastSink = nullptr;
  int foreignHandleCalls = 0;      // calls with a handle other than the live one (or null)
  bool coreAlive = false;

  // The calls from the first one whose name starts with prefix.
  std::vector<std::string> CallsFrom(const std::string& prefix) const;
  bool Called(const std::string& call) const;
  int CountOf(const std::string& name) const;

  void Record(HalveroCore* core, std::string call);
};
