/*
 * Keeps two maps in step, dialog to key and key to dialog, so that a key can be looked up, checked
 * for use and released from either side.
 */
#include "core/sip/dialog_keys.h"

#include <cstdint>

namespace halvero::sip {

int DialogKeys::hashCallId(const std::string& callId) {
    // FNV-1a: stable across runs, so a key seen in a log names the same Call-ID.
    uint32_t hash = 2166136261u;
    for (unsigned char c : callId) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<int>(hash);
}

int DialogKeys::freeKeyFrom(int key) const {
    // A hash of -1 steps to 0 and then to 1, if that is free. The unsigned addition lets the
    // largest int wrap to the smallest instead of overflowing.
    while (key == 0 || key == -1 || dialogs_.count(key))
        key = static_cast<int>(static_cast<uint32_t>(key) + 1u);
    return key;
}

int DialogKeys::assign(const DialogId& dialog) {
    if (auto it = keys_.find(dialog); it != keys_.end())
        return it->second;
    const int key = freeKeyFrom(hashCallId(dialog.callId));
    keys_.emplace(dialog, key);
    dialogs_.emplace(key, dialog);
    return key;
}

int DialogKeys::find(const DialogId& dialog) const {
    auto it = keys_.find(dialog);
    return it == keys_.end() ? -1 : it->second;
}

void DialogKeys::release(int key) {
    auto it = dialogs_.find(key);
    if (it == dialogs_.end())
        return;
    keys_.erase(it->second);
    dialogs_.erase(it);
}

void DialogKeys::rebind(int key, const DialogId& dialog) {
    if (auto it = dialogs_.find(key); it != dialogs_.end()) {
        // The former dialog's entry goes first, or two dialogs would lead to one key.
        keys_.erase(it->second);
        it->second = dialog;
    } else {
        dialogs_.emplace(key, dialog);
    }
    keys_[dialog] = key;
}

int DialogKeys::keyFor(const std::string& callId) const {
    // A Call-ID that a live call uses gets that call's key, whatever the tags.
    for (const auto& [dialog, key] : keys_)
        if (dialog.callId == callId)
            return key;
    return freeKeyFrom(hashCallId(callId));
}

}  // namespace halvero::sip
