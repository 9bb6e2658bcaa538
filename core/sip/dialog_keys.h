// The 32-bit keys that name SIP dialogs to the facade. A call is told apart by its
// real dialog (Call-ID and tags); its key is derived from the Call-ID but moved on
// when that value is taken by another live call, so two live calls never share a
// key, and a key is never -1 (a line's "none") nor 0 (a failed call).
#pragma once

#include <map>
#include <string>

namespace halvero::sip {

struct DialogId {
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    auto operator<=>(const DialogId&) const = default;
};

// Thread: owned by the user agent; used with the core lock held.
class DialogKeys {
public:
    // The key of a live call, assigning one the first time the dialog is seen.
    int assign(const DialogId& dialog);
    // The live call's key, or -1 when the dialog holds none.
    int find(const DialogId& dialog) const;
    void release(int key);
    // Gives a held key (assigned to a stand-in) to the dialog it was held for.
    void rebind(int key, const DialogId& dialog);

    // Key for a message outside any call (registration, subscription, OPTIONS):
    // the hash of its Call-ID, moved past the keys of live calls.
    int keyFor(const std::string& callId) const;

    static int hashCallId(const std::string& callId);

private:
    int freeKeyFrom(int key) const;

    std::map<DialogId, int> keys_;
    std::map<int, DialogId> dialogs_;
};

}  // namespace halvero::sip
