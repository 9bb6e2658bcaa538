// A second core for the message tests, in a process of its own so that a test can start
// it inside another network namespace (the agent takes its addresses from the namespace
// of the thread that runs it). It starts one core through the C interface of
// libhalverocore.so, registers, and talks to the test in lines:
//
//   message_peer USER PASSWORD LOCAL_ADDRESS SERVER SERVER_PORT
//
//   stdin (commands)                   stdout (events and answers)
//   message TARGET TEXT...             registered | register-failed CODE
//   subscribe CONTACT SUBJECT...       message-arrived REMOTE TEXT...
//   accept ID                          message-sent | message-failed CODE
//   online ID NOTE...                  subscribe-request ID REMOTE
//   offline ID                         online REMOTE NOTE...
//   quit (or the end of stdin)         offline REMOTE
//                                      ok COMMAND | refused COMMAND
//
// Texts end at the end of their line; a line break inside a received text is written
// as "\n". The exit status is 0 after quit, 1 when the core does not start.
//
// Thread: events arrive on the core thread, commands are read on the main thread; one
// mutex keeps their lines whole.
#include <halvero/halvero.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "sipp_process.h"

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string oneLine(const char* text) {
    std::string line;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n') line += "\\n";
        else if (*c != '\r') line += *c;
    }
    return line;
}

class LineSink : public SIPCallbackEvent {
public:
    void onEvent(SIPCallbackCommand* record) override {
        const std::string remote = record->remoteParty;
        switch (record->eventType) {
        case SIP_EVENT_REGISTER_SUCCESS: say("registered"); break;
        case SIP_EVENT_REGISTER_FAILURE: say("register-failed " + std::to_string(record->statusCode)); break;
        case SIP_EVENT_MESSAGE_ARRIVED: say("message-arrived " + remote + " " + oneLine(record->messageBody)); break;
        case SIP_EVENT_MESSAGE_SEND_SUCCESS: say("message-sent"); break;
        case SIP_EVENT_MESSAGE_SEND_FAILURE: say("message-failed " + std::to_string(record->statusCode)); break;
        case SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST:
            say("subscribe-request " + std::to_string(record->subscriptionId) + " " + remote);
            break;
        case SIP_EVENT_PRESENCE_ONLINE: say("online " + remote + " " + oneLine(record->statusText)); break;
        case SIP_EVENT_PRESENCE_OFFLINE: say("offline " + remote); break;
        default: break;
        }
        delete record;
    }
};

// The rest of the line after the words read so far, without its leading space.
std::string rest(std::istringstream& words) {
    std::string text;
    std::getline(words, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return text;
}

// Runs one command line; false for quit.
bool run(HalveroCore* core, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    bool done = true;
    if (command == "quit") {
        return false;
    } else if (command == "message") {
        std::string target;
        words >> target;
        done = Halvero_sendPagerMessage(core, target.c_str(), rest(words).c_str());
    } else if (command == "subscribe") {
        std::string contact;
        words >> contact;
        done = Halvero_presenceSubscribeContact(core, contact.c_str(), rest(words).c_str());
    } else if (command == "accept" || command == "online" || command == "offline") {
        int id = 0;
        done = static_cast<bool>(words >> id);
        if (done && command == "accept") Halvero_presenceAcceptSubscribe(core, id);
        if (done && command == "online") Halvero_presenceOnline(core, id, rest(words).c_str());
        if (done && command == "offline") Halvero_presenceOffline(core, id);
    } else {
        done = false;
    }
    say((done ? "ok " : "refused ") + command);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s USER PASSWORD LOCAL_ADDRESS SERVER SERVER_PORT\n", argv[0]);
        return 2;
    }
    const std::string user = argv[1];
    LineSink sink;
    HalveroCore* core = nullptr;
    halvero::test::onFreePort([&](int port) {
        core = Halvero_initialize(&sink, false, 2, user.c_str(), user.c_str(), argv[2], "Wrenfoil", argv[3], port,
                                  "", argv[4], std::stoi(argv[5]), "", 0, "", 0);
        return core != nullptr;
    });
    if (!core) {
        say("start-failed");
        return 1;
    }
    if (!Halvero_registerServer(core, 300)) say("register-failed 0");
    for (std::string line; std::getline(std::cin, line) && run(core, line);) {
    }
    Halvero_unInitialize(core);
    return 0;
}
