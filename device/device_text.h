#pragma once
// Text into a caller's fixed buffer, cut on a UTF-8 character boundary so the cut never
// leaves half a character behind.

#include <cstddef>
#include <string>

// The longest prefix of text that fits in capacity bytes without splitting a character.
std::size_t Utf8Prefix(const std::string& text, std::size_t capacity);
// Copies as much of text as fits with its terminating zero; bufferBytes must be at least 1.
void CopyTextBounded(const std::string& text, char* buffer, int bufferBytes);
