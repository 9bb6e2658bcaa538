#pragma once
// A core and device library that record every call as "name(arg, ...)" (the core handle
// left out) and answer from a script. One fake at a time: the table's plain functions
// reach the fake that is alive.

#include <deque>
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
  int callResult = 1;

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
