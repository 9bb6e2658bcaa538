/*
 * Supplies a CoreApi table whose functions append a line of text per call to the living
 * FakeCoreApi and answer from its scripted fields. Plain functions carry no state, so they reach
 * the fake through g_fake, which the constructor sets and the destructor clears. Calls on the core
 * go through Rec, which also checks the handle, while initialize and the device calls append
 * directly. Calls about a session then look its id up with Find and move the small state kept in
 * sessions, which a test moves from the peer's side with Arrive, PeerAnswers and PeerEnds.
 */
#include "fake_core_api.h"

#include <cstring>
#include <string>

namespace {

// Null while no fake is alive; Rec then records nothing and Find finds nothing. Two fakes must not
// overlap: the later one takes the pointer over, and the end of either clears it.
FakeCoreApi* g_fake = nullptr;
// Only the addresses of these two matter. They give the core and the device distinct non-null
// handles, and nothing here reads through them.
char g_handleToken;
char g_deviceToken;

std::string B(bool v) { return v ? "1" : "0"; }
// The quotes keep a missing string apart from a text: nullptr becomes null, while the text null
// becomes "null" with its quotes, and an empty string becomes "".
std::string S(const char* v) { return v ? std::string("\"") + v + "\"" : "null"; }
std::string I(long v) { return std::to_string(v); }

// Passes the handle on to Record, which compares it with the live one, so a call on a stale handle
// is still recorded but also counted.
void Rec(HalveroCore* core, const std::string& call) {
  if (g_fake) g_fake->Record(core, call);
}

// The live call of a session id; counts every id of 0 or below that reaches the core.
FakeCoreApi::Session* Find(int id) {
  if (!g_fake) return nullptr;
  // Tested before the lookup, so that a caller passing an unset id shows up in badIdCalls, while a
  // positive id whose call has ended is just not found.
  if (id <= 0) {
    ++g_fake->badIdCalls;
    return nullptr;
  }
  auto it = g_fake->sessions.find(id);
  return it == g_fake->sessions.end() ? nullptr : &it->second;
}

// A name of one of the fake's device lists into the caller's buffer.
bool DeviceName(const char* call, const std::vector<std::string>& names, int index, char* buffer, int length) {
  if (!g_fake) return false;
  // Recorded before the arguments are checked, so a refused request appears in the record too.
  g_fake->calls.push_back(std::string(call) + "(" + I(index) + "," + I(length) + ")");
  if (!buffer || length < 1 || index < 0 || index >= static_cast<int>(names.size())) return false;
  // strncpy adds no NUL when the name fills the space, so the next line writes one. With length 4,
  // "Mic A" arrives as "Mic". The check for a length below 1 above keeps length - 1 from going
  // negative.
  std::strncpy(buffer, names[index].c_str(), static_cast<std::size_t>(length) - 1);
  buffer[length - 1] = '\0';
  return true;
}

int DeviceCount(const char* call, const std::vector<std::string>& names) {
  if (!g_fake) return 0;
  g_fake->calls.push_back(std::string(call) + "()");
  return static_cast<int>(names.size());
}

// Joins the ids with commas and keeps zeros, so unused conference slots stay visible: {3, 0, 5}
// gives "3,0,5".
std::string Ids(std::initializer_list<int> ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : ",") + I(id);
  return text;
}

// Stands in for the core's creation. The recorded text leaves out the port and the password, which
// go to sipPorts and lastPassword, so a comparison of the text does not depend on them. The sink
// is kept so that a test can deliver events through it.
HalveroCore* Initialize(SIPCallbackEvent* sink, bool tls, int lines, const char* user, const char* auth,
                        const char* password, const char* agent, const char* ip, int port, const char* domain,
                        const char* server, int serverPort, const char* proxy, int proxyPort, const char* stun,
                        int stunPort) {
  if (!g_fake) return nullptr;
  g_fake->calls.push_back("initialize(" + B(tls) + "," + I(lines) + "," + S(user) + "," + S(auth) + "," +
                          S(agent) + "," + S(ip) + "," + S(domain) + "," + S(server) + "," + I(serverPort) + "," +
                          S(proxy) + "," + I(proxyPort) + "," + S(stun) + "," + I(stunPort) + ")");
  g_fake->sipPorts.push_back(port);
  g_fake->lastPassword = password ? password : "";
  g_fake->lastSink = sink;
  bool ok = true;
  // Each call uses up one scripted result, and an empty queue means success. A queue of {false,
  // true} makes the first attempt fail and the second and later ones succeed.
  if (!g_fake->initializeResults.empty()) {
    ok = g_fake->initializeResults.front();
    g_fake->initializeResults.pop_front();
  }
  // Set before the handle is returned, so the first call made with it already counts as one on the
  // live core. After a failure only a null handle matches.
  g_fake->coreAlive = ok;
  return ok ? FakeCoreApi::handle() : nullptr;
}

// The entries are matched to CoreApi's members by position alone. An entry must move together with
// its member, because two neighbours with the same signature could be swapped without a compile
// error.
const CoreApi kFakeApi{
    Initialize,
    [](HalveroCore* c) {
      // Must come before coreAlive is cleared below: Record compares against the live handle, and
      // the closing call itself would otherwise count as foreign.
      Rec(c, "unInitialize()");
      if (!g_fake) return;
      g_fake->coreAlive = false;
      // The next core numbers its calls from 1 again.
      g_fake->sessions.clear();
      g_fake->nextSessionId = 1;
    },
    [](HalveroCore* c, int expires) {
      Rec(c, "registerServer(" + I(expires) + ")");
      // Only the request's result is scripted. No event follows by itself; a test delivers the
      // register success or failure through lastSink.
      return g_fake && g_fake->registerAccepted;
    },
    [](HalveroCore* c) { Rec(c, "unRegisterServer()"); },
    [](HalveroCore* c, int r) { Rec(c, "setVideoResolution(" + I(r) + ")"); },
    [](HalveroCore* c, CoreApi::Window lw, int lx, int ly, int lwid, int lh, CoreApi::Window rw, int rx, int ry,
       int rwid, int rh) {
      Rec(c, "setVideoImagePos(" + I(static_cast<long>(lw)) + "," + I(lx) + "," + I(ly) + "," + I(lwid) + "," +
                 I(lh) + "," + I(static_cast<long>(rw)) + "," + I(rx) + "," + I(ry) + "," + I(rwid) + "," + I(rh) +
                 ")");
    },
    [](HalveroCore* c, int codec) { Rec(c, "addAudioCodec(" + I(codec) + ")"); },
    [](HalveroCore* c, int codec) { Rec(c, "addVideoCodec(" + I(codec) + ")"); },
    [](HalveroCore* c) { Rec(c, "clearAudioCodec()"); },
    [](HalveroCore* c) { Rec(c, "clearVideoCodec()"); },
    [](HalveroCore* c, const char* callee, bool sdp) {
      Rec(c, "call(" + S(callee) + "," + B(sdp) + ")");
      // A callResult of 0 or below is returned as it is and leaves no session behind. A positive
      // value only means success: with callResult 5 the first call still gets id 1, from
      // nextSessionId.
      if (!g_fake || g_fake->callResult < 1) return g_fake ? g_fake->callResult : 0;
      const int id = g_fake->nextSessionId++;
      // Starts with all flags false, so an outgoing call has no media and cannot be held until
      // PeerAnswers is called for it.
      g_fake->sessions[id] = {};
      return id;
    },
    [](HalveroCore* c, int in, int out) { Rec(c, "setAudioDeviceId(" + I(in) + "," + I(out) + ")"); },
    [](HalveroCore* c, int id) { Rec(c, "setVideoDeviceId(" + I(id) + ")"); },
    [](HalveroCore* c, const char* f, const char* n, int fmt) {
      Rec(c, "setAudioRecordPathName(" + S(f) + "," + S(n) + "," + I(fmt) + ")");
    },
    [](HalveroCore* c, int s) { Rec(c, "setDTMFSamples(" + I(s) + ")"); },
    [](HalveroCore* c, int pt) { Rec(c, "enableDTMFOfRFC2833(" + I(pt) + ")"); },
    [](HalveroCore* c) { Rec(c, "enableDTMFOfInfo()"); },
    [](HalveroCore* c, bool e) { Rec(c, "enableAEC(" + B(e) + ")"); },
    [](HalveroCore* c, bool e) { Rec(c, "enableVAD(" + B(e) + ")"); },
    [](HalveroCore* c, bool e) { Rec(c, "enableCNG(" + B(e) + ")"); },
    [](HalveroCore* c, bool e) { Rec(c, "enableAGC(" + B(e) + ")"); },
    [](HalveroCore* c, int q) { Rec(c, "setVideoQuality(" + I(q) + ")"); },
    [](HalveroCore* c, bool e) { Rec(c, "displayMixVideo(" + B(e) + ")"); },
    [](HalveroCore* c, bool r) { Rec(c, "reverseLocalViewVideo(" + B(r) + ")"); },
    [](HalveroCore* c, bool r) { Rec(c, "reverseReceivedVideo(" + B(r) + ")"); },
    [](HalveroCore* c, bool r) { Rec(c, "reverseSendingVideo(" + B(r) + ")"); },
    [](HalveroCore* c, const char* f, const char* n, int mode) {
      Rec(c, "setVideoRecordPathName(" + S(f) + "," + S(n) + "," + I(mode) + ")");
    },
    [](HalveroCore* c, int mode, const char* target) {
      Rec(c, "enableCallForwarding(" + I(mode) + "," + S(target) + ")");
    },
    [](HalveroCore* c) { Rec(c, "disableCallForwarding()"); },
    [](HalveroCore* c, int policy) { Rec(c, "setSrtp(" + I(policy) + ")"); },
    [](HalveroCore* c, int id) {
      Rec(c, "answerCall(" + I(id) + ")");
      FakeCoreApi::Session* s = Find(id);
      // Only an incoming call that has not been answered can be answered. A second answer fails,
      // and so does answering a call we placed ourselves.
      if (!s || !s->incoming || s->media) return false;
      s->media = true;
      return true;
    },
    [](HalveroCore* c, int id, int code, const char* reason) {
      Rec(c, "rejectCall(" + I(id) + "," + I(code) + "," + S(reason) + ")");
      // Going through Find first counts an id of 0 or below as a bad one, where a bare erase would
      // pass over it in silence.
      if (Find(id)) g_fake->sessions.erase(id);
    },
    [](HalveroCore* c, int id) {
      Rec(c, "terminateCall(" + I(id) + ")");
      if (Find(id)) g_fake->sessions.erase(id);
    },
    [](HalveroCore* c, int id) {
      Rec(c, "hold(" + I(id) + ")");
      FakeCoreApi::Session* s = Find(id);
      // A hold is a re-INVITE: only a call with media can be held.
      if (!s || !s->media || s->held) return false;
      s->held = true;
      return true;
    },
    [](HalveroCore* c, int id) {
      Rec(c, "unHold(" + I(id) + ")");
      FakeCoreApi::Session* s = Find(id);
      // Fails on a call that is not held, so holding and releasing have to alternate.
      if (!s || !s->held) return false;
      s->held = false;
      return true;
    },
    [](HalveroCore* c, int id, const char* target) {
      Rec(c, "refer(" + I(id) + "," + S(target) + ")");
      // Find stands first so that a bad id is counted even when the script refuses the transfer.
      // It also returns null without a fake, which keeps g_fake from being read then.
      return Find(id) != nullptr && g_fake->referAccepted;
    },
    [](HalveroCore* c, int a, int b, int d, int e, int f, int g, int h, int i) {
      Rec(c, "startConference(" + Ids({a, b, d, e, f, g, h, i}) + ")");
      int withMedia = 0;
      // Unused slots hold 0, and id > 0 is tested before Find so that they do not raise
      // badIdCalls. With ids 1 and 2 both answered and six zeros the count is 2 and the conference
      // starts; with only one of them answered it does not.
      for (int id : {a, b, d, e, f, g, h, i})
        if (id > 0 && Find(id) && Find(id)->media) ++withMedia;
      return withMedia >= 2;
    },
    [](HalveroCore* c, int a, int b, int d, int e, int f, int g, int h, int i) {
      Rec(c, "stopConference(" + Ids({a, b, d, e, f, g, h, i}) + ")");
      return true;
    },
    [](HalveroCore* c, int id, char tone) {
      Rec(c, "sendDTMF(" + I(id) + "," + std::string(1, tone) + ")");
      // The result is dropped on purpose: the lookup is made for its counting of bad ids.
      Find(id);
    },
    [](HalveroCore* c, bool m) { Rec(c, "muteMicrophone(" + B(m) + ")"); },
    [](HalveroCore* c, bool m) { Rec(c, "muteSpeaker(" + B(m) + ")"); },
    [](HalveroCore* c) { Rec(c, "startAudioRecording()"); },
    [](HalveroCore* c) { Rec(c, "stopAudioRecording()"); },
    [](HalveroCore* c) { Rec(c, "startVideoRecording()"); },
    [](HalveroCore* c) { Rec(c, "stopVideoRecording()"); },
    [](HalveroCore* c, int id, bool on) {
      Rec(c, "sendVideoStream(" + I(id) + "," + B(on) + ")");
      return Find(id) != nullptr && g_fake->sendVideoResult;
    },
    [](HalveroCore* c, int show) { Rec(c, "viewLocalVideo(" + I(show) + ")"); },
    [](HalveroCore* c, const char* contact, const char* subject) {
      Rec(c, "presenceSubscribeContact(" + S(contact) + "," + S(subject) + ")");
      return true;
    },
    [](HalveroCore* c, int id, const char* text) {
      Rec(c, "presenceOnline(" + std::to_string(id) + "," + S(text) + ")");
    },
    [](HalveroCore* c, int id) { Rec(c, "presenceOffline(" + std::to_string(id) + ")"); },
    [](HalveroCore* c, int id) { Rec(c, "presenceAcceptSubscribe(" + std::to_string(id) + ")"); },
    [](HalveroCore* c, int id) { Rec(c, "presenceRejectSubscribe(" + std::to_string(id) + ")"); },
    [](HalveroCore* c, const char* to, const char* message) {
      Rec(c, "sendPagerMessage(" + S(to) + "," + S(message) + ")");
      return g_fake && g_fake->sendPagerResult;
    },
    []() -> Device* {
      if (g_fake) g_fake->calls.push_back("deviceInitialize()");
      return reinterpret_cast<Device*>(&g_deviceToken);
    },
    [](Device*) {
      if (g_fake) g_fake->calls.push_back("deviceUnInitialize()");
    },
    [](Device* device, int index, char* buffer, int length) {
      // The one device entry that looks at its handle. A null device is refused before anything is
      // recorded, so such a call leaves no trace.
      if (!g_fake || !device) return false;
      g_fake->calls.push_back("deviceGetLocalIP(" + I(index) + "," + I(length) + ")");
      if (!g_fake->localIpFound) return false;
      std::strncpy(buffer, "127.0.0.1", static_cast<std::size_t>(length) - 1);
      return true;
    },
    [](Device*, int id) {
      if (g_fake) g_fake->calls.push_back("deviceGetAudioInputVolume(" + I(id) + ")");
      return g_fake ? g_fake->inputVolume : 0;
    },
    [](Device*, int id) {
      if (g_fake) g_fake->calls.push_back("deviceGetAudioOutputVolume(" + I(id) + ")");
      return g_fake ? g_fake->outputVolume : 0;
    },
    [](Device*, int id, int volume) {
      if (!g_fake) return;
      g_fake->calls.push_back("deviceSetAudioInputVolume(" + I(id) + "," + I(volume) + ")");
      // Kept so that the matching getter reads back what was set, as a real mixer level would.
      g_fake->inputVolume = volume;
    },
    [](Device*, int id, int volume) {
      if (!g_fake) return;
      g_fake->calls.push_back("deviceSetAudioOutputVolume(" + I(id) + "," + I(volume) + ")");
      g_fake->outputVolume = volume;
    },
    [](Device*) { return DeviceCount("deviceGetAudioInputDeviceNums", g_fake->audioInputs); },
    [](Device*, int index, char* buffer, int length) {
      return DeviceName("deviceGetAudioInputDeviceName", g_fake->audioInputs, index, buffer, length);
    },
    [](Device*) { return DeviceCount("deviceGetAudioOutputDeviceNums", g_fake->audioOutputs); },
    [](Device*, int index, char* buffer, int length) {
      return DeviceName("deviceGetAudioOutputDeviceName", g_fake->audioOutputs, index, buffer, length);
    },
    [](Device*) {
      // The count call is recorded in either case; a negative cameraCount then replaces the list's
      // size. The default of 0 leaves the list in charge, so an empty camera list has to be
      // scripted through cameras itself.
      const int count = DeviceCount("deviceGetVideoDeviceNums", g_fake->cameras);
      return g_fake && g_fake->cameraCount < 0 ? g_fake->cameraCount : count;
    },
    [](Device*, int index, char* buffer, int length) {
      return DeviceName("deviceGetVideoDeviceName", g_fake->cameras, index, buffer, length);
    },
    [](Device*, int capture, int playback) {
      if (!g_fake) return 0;
      g_fake->calls.push_back("deviceStartAudioPlayLoopbackTest(" + I(capture) + "," + I(playback) + ")");
      return g_fake->loopbackResult;
    },
    [](Device*) {
      if (g_fake) g_fake->calls.push_back("deviceStopAudioPlayLoopbackTest()");
    },
    [](Device*, CoreApi::Window owner, int index, int left, int top, int width, int height) {
      if (!g_fake) return false;
      g_fake->calls.push_back("deviceStartVideoPreview(" + I(static_cast<long>(owner)) + "," + I(index) + "," +
                              I(left) + "," + I(top) + "," + I(width) + "," + I(height) + ")");
      return g_fake->previewResult;
    },
    [](Device*) {
      if (g_fake) g_fake->calls.push_back("deviceStopVideoPreview()");
    },
    [](Device*, CoreApi::Window parent, int index) {
      if (g_fake)
        g_fake->calls.push_back("deviceShowCameraPropertyWindow(" + I(static_cast<long>(parent)) + "," + I(index) + ")");
    },
};

}  // namespace

FakeCoreApi::FakeCoreApi() { g_fake = this; }

// Takes its id from the same counter as outgoing calls: after one placed call with id 1, the next
// arrival is 2. It records nothing and sends no event.
int FakeCoreApi::Arrive() {
  const int id = nextSessionId++;
  sessions[id].incoming = true;
  return id;
}

// An id that is no longer live is ignored, as when our side has already hung up before the peer
// answers.
void FakeCoreApi::PeerAnswers(int sessionId) {
  auto it = sessions.find(sessionId);
  if (it != sessions.end()) it->second.media = true;
}
FakeCoreApi::~FakeCoreApi() { g_fake = nullptr; }

const CoreApi& FakeCoreApi::api() const { return kFakeApi; }
HalveroCore* FakeCoreApi::handle() { return reinterpret_cast<HalveroCore*>(&g_handleToken); }

void FakeCoreApi::Record(HalveroCore* core, std::string call) {
  // With no live core the expected handle is null, so a null handle passes then and the old token
  // counts as foreign. While a core lives it is the other way round.
  if (core != (coreAlive ? handle() : nullptr)) ++foreignHandleCalls;
  calls.push_back(std::move(call));
}

// Returns that first match and everything recorded after it, whatever its name, so a test can
// compare a whole sequence. No match gives an empty list.
std::vector<std::string> FakeCoreApi::CallsFrom(const std::string& prefix) const {
  // rfind with position 0 tries only the start of the string, which makes it a plain prefix test.
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind(prefix, 0) == 0) return {calls.begin() + static_cast<std::ptrdiff_t>(i), calls.end()};
  return {};
}

bool FakeCoreApi::Called(const std::string& call) const {
  for (const std::string& c : calls)
    if (c == call) return true;
  return false;
}

// The added "(" ends the name, so a longer name that begins with the same letters is not counted.
// CallsFrom has no such guard and matches by bare prefix.
int FakeCoreApi::CountOf(const std::string& name) const {
  int n = 0;
  for (const std::string& c : calls)
    if (c.rfind(name + "(", 0) == 0) ++n;
  return n;
}
