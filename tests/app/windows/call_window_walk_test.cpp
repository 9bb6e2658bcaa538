// One seeded random walk over the call window: user actions, core events (stale session
// ids among them), the peer's answers and hang-ups, timer ticks, and sign-out with a new
// sign-in, with the window's invariants checked after every step.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "call_window_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace call_ids;

// Check() compares the window with a snapshot taken just before the step, so it judges the change
// a step made as well as the state it left.
class CallWindowWalk : public CallWindowTest {
 protected:
  // Signed, so a log that shrank during a step shows as a negative difference instead of wrapping
  // round.
  int HistoryCount() const { return static_cast<int>(History().size()); }

  // The invariants of the lines, timers, conference and core calls; expectedRecords is
  // the number of history records the step should have added.
  void Check(int step, const std::array<int, 6>& idsBefore, const std::array<bool, 6>& busyBefore,
             int recordsBefore, int transferredLine, bool dndRejection) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::set<int> ids;
    int ended = 0;
    bool anyIncoming = false;
    for (int line = 1; line <= 5; ++line) {
      const Session& s = Line(line);
      // Free lines all carry id 0, so only nonzero ids are held to be distinct.
      if (s.sessionId != 0) EXPECT_TRUE(ids.insert(s.sessionId).second) << "two lines share id " << s.sessionId;
      if (s.IsFree()) {
        EXPECT_EQ(s.sessionId, 0) << "free line " << line << " keeps an id";
        EXPECT_FALSE(TimerRuns(IDT_LINE_CALL_TIMER + line)) << "free line " << line << " counts time";
      } else {
        EXPECT_GT(s.sessionId, 0) << "line " << line << " busy without a call";
      }
      anyIncoming = anyIncoming || s.incoming;
      // A changed id counts as an ending too: a line that went from call 7 to call 9 within one
      // step is busy both times, yet call 7 is over and needs its record.
      const bool endedHere = busyBefore[line] && (s.IsFree() || s.sessionId != idsBefore[line]);
      // A line ended by a successful transfer is expected to leave no history record.
      if (endedHere && line != transferredLine) ++ended;
    }
    // Checked one way only: a ringing call without this timer is accepted.
    if (TimerRuns(IDT_INCOMING_RING)) EXPECT_TRUE(anyIncoming) << "the ring plays with no call ringing";
    // A call refused by do not disturb never occupies a line, so the loop above can't count it and
    // its record is added here.
    EXPECT_EQ(HistoryCount() - recordsBefore, ended + (dndRejection ? 1 : 0)) << "one record per ended call";
    for (int member : wnd->GetConference().Members()) {
      bool activeMember = false;
      for (int line = 1; line <= 5; ++line) activeMember = activeMember || (Line(line).active && Line(line).sessionId == member);
      EXPECT_TRUE(activeMember) << "conference lists " << member << ", which is no active call";
    }
    EXPECT_EQ(core.badIdCalls, 0) << "a core call with a session id of 0 or below";
  }
};

TEST_F(CallWindowWalk, InvariantsHoldAfterEveryStep) {
  // The fixed seed gives the same numbers on each run, so a failing step can be reached again.
  std::mt19937 random(20261213);
  // Gives 0 to n - 1. n must not be 0, as the remainder would then divide by zero; callers
  // choosing from a list check that it isn't empty.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<int> endedIds = {0, -1};
  const char* const numbers[] = {"1001", "sip:bob@127.0.0.1", "2002", "carol"};
  int steps = 0;
  std::map<std::string, int> counts;  // how often each kind of step ran

  for (int step = 0; step < 4000; ++step) {
    // Indexed by line number, 1 to 5; slot 0 is unused.
    std::array<int, 6> idsBefore{};
    std::array<bool, 6> busyBefore{};
    for (int line = 1; line <= 5; ++line) {
      idsBefore[line] = Line(line).sessionId;
      busyBefore[line] = !Line(line).IsFree();
    }
    const int recordsBefore = HistoryCount();
    int transferredLine = -1;
    bool dndRejection = false;
    // A line with a call, or 0.
    auto busyLine = [&] {
      std::vector<int> busy;
      for (int line = 1; line <= 5; ++line)
        if (!Line(line).IsFree()) busy.push_back(line);
      return busy.empty() ? 0 : busy[pick(static_cast<int>(busy.size()))];
    };

    // The width of each range below is that step's weight in percent: 80 to 96 makes timer ticks
    // 17 in 100, while 97 alone gives registration events 1 in 100.
    const int kind = pick(100);
    std::string what;
    if (kind < 8) {
      what = "type and dial";
      Type(numbers[pick(4)]);
      Ui().Click(IDC_BTN_DIAL);
    } else if (kind < 12) {
      what = "dial button";
      Ui().Click(IDC_BTN_DIAL);
    } else if (kind < 18) {
      what = "hang up";
      Ui().Click(IDC_BTN_HANGUP);
    } else if (kind < 28) {
      what = "switch line";
      Ui().Click(IDC_CHK_LINE1 + pick(5));
    } else if (kind < 32) {
      what = "hold";
      Toggle(IDC_CHK_HOLD);
    } else if (kind < 36) {
      what = "transfer";
      // Half the time the box keeps what earlier steps left in it; otherwise it gets a number or
      // is emptied, with equal chances.
      if (pick(2)) Type(pick(2) ? "1003" : "");
      Toggle(IDC_CHK_TRANSFER);
    } else if (kind < 40) {
      what = "conference";
      Toggle(IDC_CHK_CONFERENCE);
    } else if (kind < 44) {
      what = "key";
      static const int keys[] = {'1', '5', '0', 'A', KeyEvent::kBackspace, KeyEvent::kEnter, '*'};
      const int key = keys[pick(7)];
      Key(key, pick(4) == 0, key == '*');
    } else if (kind < 46) {
      what = "auto answer or do not disturb";
      Toggle(pick(2) ? IDC_CHK_AA : IDC_CHK_DND);
    } else if (kind < 56) {
      what = "incoming";
      // Both conditions are read before the call arrives, since the call may take the last free
      // line. With all five lines busy, no do not disturb record is expected.
      const bool dnd = Ui().GetCheck(IDC_CHK_DND);
      bool freeLine = false;
      for (int line = 1; line <= 5; ++line) freeLine = freeLine || Line(line).IsFree();
      Incoming(pick(2) ? "sip:bob@127.0.0.1" : "sip:eve@example.org");
      dndRejection = dnd && freeLine;
    } else if (kind < 58) {
      // No id, or the id of a call a line has already (a new call never reuses an id).
      what = "incoming with a stale id";
      const int ids[] = {0, -1, idsBefore[1 + pick(5)]};
      Event(SIP_EVENT_INVITE_INCOMING, ids[pick(3)], {"sip:ghost@127.0.0.1"});
    } else if (kind < 64) {
      what = "peer rings or answers";
      const int line = busyLine();
      if (line && Line(line).active && !Line(line).info.IsEstablished()) {
        const int id = Line(line).sessionId;
        if (pick(2)) {
          Event(SIP_EVENT_INVITE_RINGING, id, {"", 180, "Ringing", pick(2) == 0});
        } else {
          // The fake core is told first, because Event() runs the GUI queue before it returns.
          core.PeerAnswers(id);
          Event(SIP_EVENT_INVITE_ANSWERED, id);
        }
      }
    } else if (kind < 70) {
      what = "peer ends";
      if (const int line = busyLine()) {
        const int id = Line(line).sessionId;
        core.PeerEnds(id);
        Event(pick(2) ? SIP_EVENT_INVITE_CLOSED : SIP_EVENT_INVITE_FAILURE, id, {"", 487, "Request Terminated"});
      }
    } else if (kind < 74) {
      what = "transfer event";
      if (const int line = busyLine()) {
        // Relies on the six transfer event codes being consecutive.
        const int type = SIP_EVENT_TRANSFER_TRYING + pick(6);
        if (type == SIP_EVENT_TRANSFER_SUCCESS) transferredLine = line;
        Event(type, Line(line).sessionId, {"", 486, "Busy Here"});
      }
    } else if (kind < 80) {
      what = "event with a stale id";
      static const int types[] = {4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
      Event(types[pick(13)], endedIds[pick(static_cast<int>(endedIds.size()))], {"", 500, "Server Error"});
    } else if (kind < 97) {
      what = "timer tick";
      if (!Ui().timers.empty()) {
        auto it = Ui().timers.begin();
        // Any running timer may fire, whether or not its interval has passed.
        std::advance(it, pick(static_cast<int>(Ui().timers.size())));
        Ui().FireTimer(it->first);
      }
      // Both clocks advance together, even when no timer was running.
      tickMs += 1000;
      nowSec += 1;
    } else if (kind < 98) {
      what = "registration failure or success";
      Event(pick(2) ? SIP_EVENT_REGISTER_FAILURE : SIP_EVENT_REGISTER_SUCCESS, 0, {"", 408, "Request Timeout"});
    } else {
      what = "sign out and in";
      frame->Logout();
      SignedInAccount();
      // SignIn() isn't used here: its Forget() would clear the log, and with 40 records before the
      // step the difference in Check() would be -40.
      frame->StartEngine();
      if (pick(3)) Event(SIP_EVENT_REGISTER_SUCCESS, 0);
      endedIds.push_back(1);  // the new core's ids start at 1 again
    }
    // Counts the kind chosen, even if it found no busy line and did nothing.
    ++counts[what];
    // Ids of calls that ended are stale from now on.
    for (int line = 1; line <= 5; ++line)
      if (busyBefore[line] && Line(line).sessionId != idsBefore[line]) endedIds.push_back(idsBefore[line]);
    Check(step, idsBefore, busyBefore, recordsBefore, transferredLine, dndRejection);
    ++steps;
    // Stops at the first broken step, since later ones would start from a bad state.
    if (HasFailure()) {
      ADD_FAILURE() << "after step " << step << ": " << what;
      break;
    }
  }
  EXPECT_EQ(steps, 4000);
  // Every kind of step ran.
  EXPECT_EQ(counts.size(), 18u);
}

}  // namespace
}  // namespace wrenfoil_test
