// Presence documents as we write and read them, and the data-model note.
#include <gtest/gtest.h>

#include "core/sip/pidf.h"

namespace halvero::sip {
namespace {

// Each document is checked twice: the written text is searched for fixed pieces, then parsed again
// and compared whole. The pieces pin what other programs would see; the comparison catches a loss
// or change on either side, such as a character escaped on writing but not turned back on reading.
TEST(PidfWriter, OnlineAndOfflineDocumentsReadBack) {
    struct Case {
        const char* name;
        PidfDocument document;
        std::vector<const char*> written;  // pieces the text must hold
    } cases[] = {
        {"online with note",
         {"sip:alice@example.com", {{"02EABC", true, "Busy"}}},
         {"xmlns=\"urn:ietf:params:xml:ns:pidf\"", "entity=\"sip:alice@example.com\"",
          "<tuple id=\"02EABC\">", "<basic>open</basic>", "<note>Busy</note>"}},
        {"online without note: no note element",
         {"sip:alice@example.com", {{"02EABC", true, ""}}},
         {"<basic>open</basic>"}},
        {"offline: closed tuple with a valid id",
         {"sip:alice@example.com", {{"02EABC", false, ""}}},
         {"<tuple id=\"02EABC\">", "<basic>closed</basic>"}},
        {"markup in the note and entity is escaped",
         {"sip:a&b@example.com", {{"t\"1", true, "<b>lunch</b> & \"back\" 'soon'"}}},
         {"entity=\"sip:a&amp;b@example.com\"", "id=\"t&quot;1\"",
          "<note>&lt;b&gt;lunch&lt;/b&gt; &amp; &quot;back&quot; &apos;soon&apos;</note>"}},
        {"UTF-8 note kept as it is", {"sip:a@b", {{"x", true, "Grüße ✓"}}}, {"<note>Grüße ✓</note>"}},
    };
    // The id t"1 shows the path: it must appear in the text as t&quot;1 and come back from the
    // reader as t"1.
    for (const auto& c : cases) {
        const std::string text = writePidf(c.document);
        for (const char* piece : c.written) EXPECT_NE(text.find(piece), std::string::npos) << c.name << "\n" << text;
        // The reader returns an optional, so a text it refuses compares unequal and fails here
        // too. The entity is part of this comparison.
        EXPECT_EQ(readPidf(text), c.document) << c.name;
        // Searching for the bare start of the tag also catches an empty or self-closed note
        // element. front() needs at least one tuple in every case of this table.
        if (c.document.tuples.front().note.empty()) EXPECT_EQ(text.find("<note"), std::string::npos) << c.name;
    }
}

// Feeds hand-written texts to the reader. A presence start tag is enough for a document, even if
// the text then breaks off, but a tuple counts only once its end tag was read. A tuple without a
// status reads as closed, which is why the two long-note cases expect false.
TEST(PidfReader, Documents) {
    const std::string longNote(600, 'n');
    // 510 ASCII bytes, then a 3-byte character that would straddle byte 511.
    const std::string straddling = std::string(510, 'a') + "✓";
    // tuples and online are compared only where isDocument is true; the other rows just fill them
    // in. In the entities case the unknown &bogus; stays as written while &#0; yields nothing, so
    // the note ends in the blank between them.
    struct Case {
        const char* name;
        std::string text;
        bool isDocument;
        std::vector<PidfTuple> tuples;
        bool online;
    } cases[] = {
        {"prefixed elements, blanks around the status",
         "<?xml version='1.0'?><p:presence xmlns:p='urn:ietf:params:xml:ns:pidf' entity='sip:b@h'>"
         "<p:tuple id='a'><p:status><p:basic> open </p:basic></p:status><p:note>Away</p:note></p:tuple></p:presence>",
         true, {{"a", true, "Away"}}, true},
        {"all tuples closed is offline",
         "<presence entity='sip:b@h'><tuple id='a'><status><basic>closed</basic></status></tuple>"
         "<tuple id='b'><status><basic>closed</basic></status></tuple></presence>",
         true, {{"a", false, ""}, {"b", false, ""}}, false},
        {"one open tuple among closed is online",
         "<presence><tuple id='a'><status><basic>closed</basic></status></tuple>"
         "<tuple id='b'><status><basic>open</basic></status></tuple></presence>",
         true, {{"a", false, ""}, {"b", true, ""}}, true},
        {"comment and entities",
         "<presence><!-- <tuple id='no'> --><tuple id='x'><status><basic>open</basic></status>"
         "<note>caf&#xE9; &lt;3 &#128512; &bogus; &#0;</note></tuple></presence>",
         true, {{"x", true, "café <3 😀 &bogus; "}}, true},
        {"long note cut to 511 bytes", "<presence><tuple id='x'><note>" + longNote + "</note></tuple></presence>",
         true, {{"x", false, longNote.substr(0, 511)}}, false},
        {"note cut before a character it would split",
         "<presence><tuple id='x'><note>" + straddling + "</note></tuple></presence>",
         true, {{"x", false, std::string(510, 'a')}}, false},
        {"no presence element", "<tuple id='x'><status><basic>open</basic></status></tuple>", false, {}, false},
        {"cut off inside a tag", "<presence><tuple id='x'><status><basic>open", true, {}, false},
        {"unclosed tuple is not kept", "<presence><tuple id='x'><basic>open</basic>", true, {}, false},
        {"empty", "", false, {}, false},
    };
    for (const auto& c : cases) {
        const auto document = readPidf(c.text);
        // A mismatch ends the whole test, so below this line a missing document is one the case
        // expected.
        ASSERT_EQ(document.has_value(), c.isDocument) << c.name;
        if (!document) continue;
        EXPECT_EQ(document->tuples, c.tuples) << c.name;
        EXPECT_EQ(pidfSaysOnline(*document), c.online) << c.name;
    }
    // All 100 tuples share one id. Tuples beyond the limit are dropped without refusing the
    // document, and the expectation can hold only while the limit is at most 100.
    std::string many = "<presence>";
    for (int i = 0; i < 100; ++i) many += "<tuple id='t'><status><basic>open</basic></status></tuple>";
    EXPECT_EQ(readPidf(many + "</presence>")->tuples.size(), kPidfMaxTuples);
}

// The note is looked up in bare fragments, with no presence element around them. A missing,
// unclosed or empty dm:note gives the same empty string, so a caller can't tell these apart, and a
// plain tuple note is never used in its place.
TEST(PresenceNote, DataModelNote) {
    struct Case {
        const char* name;
        std::string text;
        std::string note;
    } cases[] = {
        {"dm:note wins over the tuple's", "<tuple><note>Lunch</note></tuple><dm:person><dm:note>Busy</dm:note></dm:person>", "Busy"},
        {"no dm:note", "<tuple><note>Lunch</note></tuple>", ""},
        {"close tag missing", "<dm:note>Busy", ""},
        {"close tag before the open tag", "</dm:note><dm:note>Busy", ""},
        {"empty note", "<dm:note></dm:note>", ""},
        {"escaped", "<dm:note>R&amp;D</dm:note>", "R&D"},
        {"long note cut to 511 bytes", "<dm:note>" + std::string(700, 'z') + "</dm:note>", std::string(511, 'z')},
        {"empty text", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readPresenceNote(c.text), c.note) << c.name;
}

}  // namespace
}  // namespace halvero::sip
