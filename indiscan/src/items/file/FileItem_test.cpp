// The shared file item model: path splitting, texts, the term order with its
// short-circuit, the file terms and the record steps. The properties a
// platform fills are scripted here; the Linux item has tests of its own.
#include "items/file/FileItem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/ItemSteps.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "items/file/FileIndicatorItems.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::common::Vector;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;

namespace {

// Holds property names in the order they were fetched, and also the result lines of an evaluation.
typedef std::vector<std::string> Names;

// A path written with slashes, in this platform's separator.
std::string native(std::string path) {
    // Where the separator is a slash, this changes nothing.
    std::replace(path.begin(), path.end(), '/', kPathSeparator);
    return path;
}

// Sets the subject alone; the record's other properties stay unset.
FileCertificateInfo::Ptr certificate(const std::string& subject) {
    const FileCertificateInfo::Ptr record = boost::make_shared<FileCertificateInfo>();
    *record->Subject = subject;
    return record;
}

// Sets both properties, so a name term and a size term can each be decided on the record.
FilePeSection::Ptr section(const std::string& name, unsigned int size) {
    const FilePeSection::Ptr record = boost::make_shared<FilePeSection>();
    *record->Name = name;
    *record->SizeInBytes = size;
    return record;
}

typedef ItemStep<FileItem> ItemStepOfFile;

// The value the scripted item gives each property that reads as text.
const std::map<std::string, std::string> kValues = {
    {"FileSize", "4096"},
    {"IsSigned", "true"},
    {"IsTrusted", "false"},
    {"PeType", "executable"},
    {"DllExportName", "tool.dll"},
    {"CompileTime", "2016-01-02T03:04:05Z"},
    {"ExportCount", "3"},
    {"ExportNumNames", "2"},
    {"ExportTimestamp", "2016-01-02T03:04:06Z"},
    {"MD5", "d41d8cd98f00b204e9800998ecf8427e"},
    {"SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};

// A file item whose every fetched property comes from a callback that
// records the property's name and sets the value of kValues, or of the
// lists below.
class ScriptedFileItem : public FileItem {
public:
    // Built directly instead of through FileItem::make, so no platform class binds its own
    // fetches. The binding has to come before the check that all properties exist.
    explicit ScriptedFileItem(const std::string& fullPath = native("/opt/app/bin/tool.exe"))
        : FileItem(fullPath, "test", true) {
        certificates.push_back(certificate("CN=Example Signer"));
        sections.push_back(section(".text", 512));
        steps().bindProperties(*this,
                               [this](const ItemStepOfFile& step) -> fetch_property_callback_t {
                                   // The callback keeps the item's address and a reference to the
                                   // step. The item must therefore not be copied or moved once
                                   // bound, and the steps must outlive it.
                                   return [this, &step]() {
                                       // Recorded before the value is set, so fetched shows the
                                       // order in which the evaluation asked.
                                       fetched.push_back(step.property);
                                       assign(step);
                                       // True reports success, as the real fetches do.
                                       return true;
                                   };
                               });
        initFromPath();  // the names are never fetched
        // EXPECT and not ASSERT, because googletest's fatal checks cannot be used in a
        // constructor.
        EXPECT_TRUE(allPropertiesExist());
    }

    // Grows over the life of the item. Tests that evaluate the same item twice see the fetches of
    // both evaluations together.
    Names fetched;
    // Read when the property is fetched, not at construction, so a test may change the lists until
    // the first evaluation that needs them.
    std::vector<FileCertificateInfo::Ptr> certificates;
    std::vector<FilePeSection::Ptr> sections;

private:
    static Vector<std::string>::Ptr texts(const std::vector<std::string>& values) {
        const Vector<std::string>::Ptr list = boost::make_shared<Vector<std::string>>();
        list->assign(values.begin(), values.end());
        return list;
    }

    // The four list properties are built by hand because kValues holds plain text; the others are
    // parsed from their text by the step itself.
    void assign(const ItemStepOfFile& step) {
        // Copied into a string so that == compares the text and not the pointers.
        const std::string name = step.property;
        if (name == "ExportFunctions") {
            *ExportFunctions = texts({"Start", "Stop"});
        } else if (name == "ImportFunctions") {
            *ImportFunctions = texts({"CreateFileW"});
        } else if (name == "Certificates") {
            const FileCertificateInfo::List::Ptr list =
                boost::make_shared<FileCertificateInfo::List>();
            list->assign(certificates.begin(), certificates.end());
            *Certificates = list;
        } else if (name == "PeSections") {
            const FilePeSection::List::Ptr list = boost::make_shared<FilePeSection::List>();
            list->assign(sections.begin(), sections.end());
            *PeSections = list;
        } else {
            // at() throws for a property that has neither a branch above nor an entry in kValues,
            // so a newly added property shows up as a failing test.
            step.assignText(*this, kValues.at(name));
        }
    }
};

// The needle of a term that holds for the scripted item, by code.
const std::map<char, std::string> kNeedles = {
    {'9', "/OPT/app/bin/TOOL.exe"},
    {'I', "opt/app/bin"},
    {'0', "tool"},
    {'D', "EXE"},
    {'8', "4096"},
    {'F', "true"},
    {'G', "false"},
    {'1', "CN=Example Signer"},
    {'H', "executable"},
    {'3', "tool.dll"},
    {'4', "Stop"},
    {'7', "CreateFileW"},
    {'E', "2016-01-02T03:04:05Z"},
    {'2', "3"},
    {'5', "2"},
    {'6', "2016-01-02T03:04:06Z"},
    {'J', ".text"},
    {'K', "512"},
    {'A', "D41D8CD98F00B204E9800998ECF8427E"},
    {'B', "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {'C', "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
};

// The properties the item is made with: no step fetches them.
const std::set<std::string> kMadeWith = {"FullPath", "FilePath", "FileName", "Extension"};

// One term per code of the evaluation order, with the property its step
// fetches (none for the name properties).
struct Step {
    // The code a term uses to name what it tests, such as '8' for the size.
    char code;
    // Null when evaluating this code fetches nothing.
    const char* fetches;
};

// Derived from the step table that FileItem itself uses, so the expectations follow it. The order
// is pinned separately by StepsTakeTheCodesInTheFixedOrder.
std::vector<Step> evaluationOrder() {
    std::vector<Step> order;
    for (const ItemStepOfFile& step : FileItem::steps().steps()) {
        // A step may serve several codes: J and K both read PeSections, and so become two
        // neighbouring entries with the same property.
        for (char code : step.codes) {
            // The null test has to come first, because count() would build a string from the
            // pointer.
            const bool fetches = step.property != nullptr && kMadeWith.count(step.property) == 0;
            order.push_back({code, fetches ? step.property : nullptr});
        }
    }
    return order;
}

// Initialised in the order written in this file: kMadeWith has to stand above, since
// evaluationOrder reads it, and kSteps below.
const std::vector<Step> kEvaluationOrder = evaluationOrder();
const std::size_t kSteps = kEvaluationOrder.size();

// The terms of every step, holding, except the one at `falseAt` (none when
// out of range), which is negated.
std::vector<FieldSpec> termsHolding(std::size_t falseAt = kSteps) {
    std::vector<FieldSpec> fields;
    for (std::size_t i = 0; i < kSteps; ++i) {
        const Step& step = kEvaluationOrder[i];
        // A copy, since a path needle may be rewritten below.
        std::string needle = kNeedles.at(step.code);
        if (step.code == '9') {
            needle = native(needle);
        }
        // The needle equals the value, so "is" (0) holds and "is not" (1) is false. For a list,
        // one equal element is enough to make "is not" false. With the default falseAt no index
        // matches, and all terms hold.
        fields.push_back({step.code, i == falseAt ? '1' : '0', needle});
    }
    return fields;
}

// The properties fetched by the first count steps. The first five, 9I0D8, give FileSize alone,
// because the other four read what the item was made with.
Names fetchedUpTo(std::size_t count) {
    Names names;
    for (std::size_t i = 0; i < count; ++i) {
        const char* fetches = kEvaluationOrder[i].fetches;
        // Comparing with the last name is enough to drop repeats, because codes that share a
        // property stand next to each other: J and K give one PeSections.
        if (fetches != nullptr && (names.empty() || names.back() != fetches)) {
            names.push_back(fetches);
        }
    }
    return names;
}

// What one evaluation produced, so that a test can check the error and the hits together.
struct Outcome {
    std::string error;  // "no error" when evaluate returned
    Names hits;
};

Outcome evaluateOn(FileItem& item, const std::vector<FieldSpec>& fields) {
    // A new indicator for each call, so the hits belong to this evaluation, whereas the item keeps
    // what it fetched earlier. The text aaaaaaaa comes back in the result line.
    OpenIocIndicator::Ptr indicator = makeIndicator({"aaaaaaaa", fields});
    Outcome outcome;
    // An exception is turned into its text, so the results are still collected after an evaluation
    // that failed.
    outcome.error = errorOf([&] { item.evaluate(makeContext(), indicator); });
    const IndicatorResult::List::Ptr results = indicator->results();
    for (const IndicatorResult::Ptr& result : *results) {
        outcome.hits.push_back(result->resultString());
    }
    EXPECT_FALSE(indicator->hasMessage());
    return outcome;
}

const std::string kHit = "_H(aaaaaaaa):[test] FileItem: " + native("/opt/app/bin/tool.exe");

}  // namespace

TEST(FilePaths, SplittingByText) {
    // The separator is a parameter, so both kinds of path are tested on any platform. The name is
    // cut at its last dot: archive.tar.gz gives archive.tar and gz, and .bashrc an empty name. A
    // dot in a directory, as in a.b/c, does not count. A trailing separator gives the name ".".
    // The directory also loses what stands before its first separator, as a drive letter would be,
    // so dir/name.txt has an empty one.
    const struct {
        const char* fullPath;
        char separator;
        const char* fileName;
        const char* extension;
        const char* filePath;
    } cases[] = {
        {"/usr/bin/ls", '/', "ls", "", "usr/bin"},
        {"/home/u/archive.tar.gz", '/', "archive.tar", "gz", "home/u"},
        {"/home/u/.bashrc", '/', "", "bashrc", "home/u"},
        {"/tmp/name.", '/', "name", "", "tmp"},
        {"/x.txt", '/', "x", "txt", ""},
        {"/a//b//c.txt", '/', "c", "txt", "a//b"},
        {"/etc/", '/', ".", "", "etc"},
        {"", '/', "", "", ""},
        {"C:\\Windows\\System32\\cmd.exe", '\\', "cmd", "exe", "Windows\\System32"},
        // Not in the separator's platform, a backslash is part of a name.
        {"/tmp/a\\b.c", '/', "a\\b", "c", "tmp"},
        {"/", '/', "/", "", ""},
        {"ls", '/', "ls", "", ""},
        {"dir/name.txt", '/', "name", "txt", ""},
        {"/usr/bin/..", '/', "..", "", "usr/bin"},
        {"/usr/bin/.", '/', ".", "", "usr/bin"},
        {"/var/log//", '/', ".", "", "var/log"},
        {"/srv/a.b/c", '/', "c", "", "srv/a.b"},
        {"/srv/...", '/', "..", "", "srv"},
        {"//host/share/f.x", '/', "f", "x", "host/share"},
    };
    for (const auto& c : cases) {
        const FullPathParts parts = splitFullPath(c.fullPath, c.separator);
        EXPECT_EQ(c.fileName, parts.fileName) << c.fullPath;
        EXPECT_EQ(c.extension, parts.extension) << c.fullPath;
        EXPECT_EQ(c.filePath, parts.filePath) << c.fullPath;
    }
}

TEST(FilePaths, TrimmingAndDirectoryPart) {
    // Trimming strips separators at both ends and keeps doubled ones inside. The directory part
    // goes further when the text does not start with a separator: it drops the first component, so
    // usr/bin becomes bin, and a lone name becomes empty.
    const struct {
        const char* text;
        const char* trimmed;
        const char* directoryPart;
    } cases[] = {
        {"", "", ""},
        {"/", "", ""},
        {"///", "", ""},
        {"usr/bin", "usr/bin", "bin"},
        {"/usr/bin/", "usr/bin", "usr/bin"},
        {"//usr//bin//", "usr//bin", "usr//bin"},
        {"/a", "a", "a"},
        {"name", "name", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.trimmed, trimPathSlashes(c.text, '/')) << c.text;
        EXPECT_EQ(c.directoryPart, filePathFromFull(c.text, '/')) << c.text;
    }
    // The drive is dropped as a first component, and the trailing backslash is trimmed.
    EXPECT_EQ("Windows\\System32", filePathFromFull("C:\\Windows\\System32\\", '\\'));
    EXPECT_EQ("", filePathFromFull("C:", '\\'));
}

TEST(FileItemModel, StepsTakeTheCodesInTheFixedOrder) {
    std::string codes;
    for (const Step& step : kEvaluationOrder) {
        codes += step.code;
    }
    // Name terms come first, as they need no fetch, then the size, and the hashes last, as they
    // need the whole file. Moving a code changes what is read before a false term ends the
    // evaluation.
    EXPECT_EQ("9I0D8FG1H347E256JKABC", codes);
    // A code added without a needle fails here by count, and kNeedles.at() in termsHolding throws
    // for it.
    EXPECT_EQ(kNeedles.size(), kSteps);
    // One fewer than the 21 codes, because J and K read the same property.
    EXPECT_EQ(20u, FileItem::steps().properties().size());
}

TEST(FileItemModel, TermsAreTakenInTheFixedOrderOfCodes) {
    // The terms are handed over last to first, so an evaluation that followed the order given
    // would begin with the hashes.
    std::vector<FieldSpec> reversed = termsHolding();
    std::reverse(reversed.begin(), reversed.end());
    ScriptedFileItem item;
    const Outcome outcome = evaluateOn(item, reversed);
    EXPECT_EQ("no error", outcome.error);
    // Sequence and count are both compared: each property once, in the order of the steps.
    EXPECT_EQ(fetchedUpTo(kSteps), item.fetched);
    EXPECT_EQ(Names{kHit}, outcome.hits);
}

TEST(FileItemModel, FirstFalseTermEndsTheEvaluationAndLeavesTheRestUnread) {
    for (std::size_t falseAt = 0; falseAt < kSteps; ++falseAt) {
        // A new item for each position, since fetched properties would otherwise carry over.
        ScriptedFileItem item;
        const Outcome outcome = evaluateOn(item, termsHolding(falseAt));
        const std::string label(1, kEvaluationOrder[falseAt].code);
        EXPECT_EQ("no error", outcome.error) << label;
        // The property of the false term is itself fetched, because its value is needed to find
        // the term false; hence the one added.
        EXPECT_EQ(fetchedUpTo(falseAt + 1), item.fetched) << label;
        EXPECT_TRUE(outcome.hits.empty()) << label;
        // The hashes are computed last: a false term anywhere before them
        // leaves them unread.
        if (falseAt < kSteps - 3) {
            // With 21 steps the limit is 18, the index of the MD5 step, so positions 0 to 17 are
            // those checked here.
            EXPECT_FALSE(item.MD5->isSet() || item.SHA1->isSet() || item.SHA256->isSet()) << label;
        }
    }
}

TEST(FileItemModel, KnownHashesAreComparedBeforeTheFileIsRead) {
    // As a database source gives them: set before the evaluation.
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    // The inner lambda copies the text, because the parameter is gone by the time it runs.
    const auto knownMd5 = [](const std::string& value) {
        return [value](FileItem& item) { *item.MD5 = value; };
    };
    // A different known MD5 decides the term at once, and not even the size is fetched. A matching
    // one lets the evaluation go on to the size, without computing the hash again. A hash known to
    // be null makes even "is not" false. An unknown one waits for its usual place after the size.
    const struct {
        const char* label;
        std::function<void(FileItem&)> known;
        std::vector<FieldSpec> fields;
        bool hit;
        Names fetched;
    } cases[] = {
        {"other MD5 known",
         knownMd5("00000000000000000000000000000000"),
         {{'8', '0', "4096"}, {'A', '0', md5}},
         false,
         {}},
        {"same MD5 known",
         knownMd5(md5),
         {{'8', '0', "4096"}, {'A', '0', md5}},
         true,
         {"FileSize"}},
        {"known, and a size term fails",
         knownMd5(md5),
         {{'8', '0', "1"}, {'A', '0', md5}},
         false,
         {"FileSize"}},
        {"known to be null",
         [](FileItem& item) { item.SHA1->setNull(); },
         {{'8', '0', "4096"}, {'B', '1', "x"}},
         false,
         {}},
        {"unknown: computed last",
         [](FileItem&) {},
         {{'8', '0', "4096"}, {'C', '1', "x"}},
         true,
         {"FileSize", "SHA256"}},
    };
    for (const auto& c : cases) {
        ScriptedFileItem item;
        // Has to come before the evaluation, since only a hash already set is compared ahead of
        // the other steps.
        c.known(item);
        const Outcome outcome = evaluateOn(item, c.fields);
        EXPECT_EQ("no error", outcome.error) << c.label;
        EXPECT_EQ(c.hit, !outcome.hits.empty()) << c.label;
        EXPECT_EQ(c.fetched, item.fetched) << c.label;
    }
}

TEST(FileItemModel, EveryTermMustHoldAndEachPropertyIsFetchedOnce) {
    // Each row puts its terms on one property. In the second, "is not 1" holds for 4096 but "is 1"
    // does not, so there is no hit. Text is compared without regard to case, so start matches
    // Start, and "is" needs the whole value, so d41d8 alone does not match the digest.
    const struct {
        std::vector<FieldSpec> fields;
        bool hit;
    } cases[] = {
        {{{'8', '0', "4096"}, {'8', '1', "1"}}, true},
        {{{'8', '1', "1"}, {'8', '0', "1"}}, false},
        {{{'4', '0', "start"}, {'4', '1', "Exit"}}, true},
        {{{'4', '1', "Stop"}}, false},  // is not: every element must differ
        {{{'4', '3', "xyz"}}, true},    // does not contain: no element contains it
        {{{'4', '2', "tar"}}, true},    // contains: one element does
        {{{'A', '2', "D41D8"}, {'A', '3', "ffff"}}, true},
        {{{'A', '0', "d41d8"}}, false},
    };
    for (const auto& c : cases) {
        ScriptedFileItem item;
        const Outcome outcome = evaluateOn(item, c.fields);
        EXPECT_EQ("no error", outcome.error);
        // One fetch serves all terms of the row, whether they hold or not.
        EXPECT_EQ(1u, item.fetched.size()) << c.fields[0].needle;
        EXPECT_EQ(c.hit, !outcome.hits.empty()) << c.fields[0].needle;
    }
}

// A name term looks at both cmd and cmd.exe: "is" and "contains" need one form to match, while the
// negated conditions need both to differ. So d.e is found through the full form, and "is not cmd"
// is false. An extension term likewise accepts exe and .exe, but not ..exe. The directory has one
// form, without a leading separator, so /usr/bin does not match.
TEST(FileItemModel, FileTermsCompareSeveralFormsOfTheName) {
    // The file cmd.exe in /usr/bin (name cmd, extension exe, directory usr/bin).
    const struct {
        char code;
        char condition;
        const char* needle;
        bool holds;
    } cases[] = {
        {'0', '0', "cmd", true},      {'0', '0', "CMD.EXE", true},   {'0', '0', "cmd.ex", false},
        {'0', '1', "cmd", false},     {'0', '1', "cmd.exe", false},  {'0', '1', "notepad", true},
        {'0', '2', "d.e", true},      {'0', '2', "md", true},        {'0', '3', "d.e", false},
        {'0', '3', "cmd", false},     {'0', '3', "xyz", true},       {'D', '0', "exe", true},
        {'D', '0', ".EXE", true},     {'D', '0', "..exe", false},    {'D', '1', ".exe", false},
        {'D', '1', "dll", true},      {'D', '2', ".e", true},        {'D', '3', ".", false},
        {'I', '0', "usr/bin", true},  {'I', '0', "/usr/bin", false}, {'I', '0', "USR/BIN", true},
        {'I', '1', "usr/bin", false}, {'I', '2', "r/b", true},       {'I', '3', "sbin", true},
    };
    for (const auto& c : cases) {
        ScriptedFileItem item(native("/usr/bin/cmd.exe"));
        std::string needle = c.needle;
        // Directory needles are written with slashes and must take the platform's separator to
        // match.
        if (c.code == 'I') {
            needle = native(needle);
        }
        const Outcome outcome = evaluateOn(item, {{c.code, c.condition, needle}});
        EXPECT_EQ("no error", outcome.error);
        EXPECT_EQ(c.holds, !outcome.hits.empty())
            << c.code << " " << c.condition << " " << c.needle;
    }
}

// The part before the dot is empty, yet it is a value and not null, so terms on it can hold. The
// needle .bashrc matches as name plus extension, and as the extension with its dot; bashrc alone
// equals neither the empty name nor the full one.
TEST(FileItemModel, NameTermsOfAFileThatIsAllExtension) {
    ScriptedFileItem item(native("/home/u/.bashrc"));
    EXPECT_EQ("", item.FileName->value());
    EXPECT_FALSE(item.FileName->isNull());
    EXPECT_EQ(1u, evaluateOn(item, {{'0', '0', ".bashrc"}}).hits.size());
    EXPECT_EQ(1u, evaluateOn(item, {{'D', '0', ".bashrc"}}).hits.size());
    EXPECT_EQ(0u, evaluateOn(item, {{'0', '0', "bashrc"}}).hits.size());
}

TEST(FileItemModel, FileTermsRefuseConditionsStringsDoNotTake) {
    // The needle equals the name tested below, so the error comes from condition 7 and not from a
    // failed comparison.
    const OpenIocField::Ptr field = boost::make_shared<OpenIocField>('0', '7', "cmd");
    // Takes the extension as well, which it needs to build the full form of the name.
    FileNameIndicatorItem name(field, "exe");
    FileExtensionIndicatorItem extension(field);
    FilePathIndicatorItem path(field);
    const std::string refused = "Cannot evaluate because Unsupported condition for string type";
    EXPECT_EQ(refused, errorOf([&] { name.evaluateAgainst("cmd"); }));
    EXPECT_EQ(refused, errorOf([&] { extension.evaluateAgainst("exe"); }));
    EXPECT_EQ(refused, errorOf([&] { path.evaluateAgainst("usr"); }));
}

TEST(FileItemModel, RecordStepsNeedOneRecordSatisfyingAllTheirTerms) {
    // In the first row CN=A is on one record and O=Y on the other, so no single record satisfies
    // both. Without records even "does not contain" is false, since there is none to satisfy it.
    const struct {
        const char* label;
        std::vector<std::string> subjects;
        std::vector<FieldSpec> fields;
        bool hit;
    } certificateCases[] = {
        {"terms split over two records",
         {"CN=A, O=X", "CN=B, O=Y"},
         {{'1', '2', "CN=A"}, {'1', '2', "O=Y"}},
         false},
        {"both on the second record",
         {"CN=A, O=X", "CN=B, O=Y"},
         {{'1', '2', "CN=B"}, {'1', '2', "O=Y"}},
         true},
        {"no certificates", {}, {{'1', '3', "anything"}}, false},
        {"with a file term", {"CN=A"}, {{'1', '0', "cn=a"}, {'D', '0', "exe"}}, true},
    };
    for (const auto& c : certificateCases) {
        ScriptedFileItem item;
        // Removes the signer that the constructor put in.
        item.certificates.clear();
        for (const std::string& subject : c.subjects) {
            item.certificates.push_back(certificate(subject));
        }
        EXPECT_EQ(c.hit, !evaluateOn(item, c.fields).hits.empty()) << c.label;
    }

    // A record without a subject satisfies no subject term.
    ScriptedFileItem unnamed;
    // The subject is unset here, and that makes the negated condition false as well.
    unnamed.certificates.assign(1, boost::make_shared<FileCertificateInfo>());
    EXPECT_TRUE(evaluateOn(unnamed, {{'1', '3', "x"}}).hits.empty());

    ScriptedFileItem sections;
    // Joins the .text section of 512 bytes that the item starts with. The name .text and the size
    // 1024 then belong to different records, and the first evaluation below finds none with both.
    sections.sections.push_back(section(".data", 1024));
    EXPECT_TRUE(evaluateOn(sections, {{'J', '0', ".text"}, {'K', '0', "1024"}}).hits.empty());
    EXPECT_EQ(1u, evaluateOn(sections, {{'K', '0', "1024"}, {'J', '0', ".DATA"}}).hits.size());
    // Two evaluations, one fetch: the list stays set on the item after the first.
    EXPECT_EQ(Names{"PeSections"}, sections.fetched);

    // Without terms for it, a list is not fetched.
    ScriptedFileItem untouched;
    evaluateOn(untouched, {{'D', '0', "exe"}});
    EXPECT_TRUE(untouched.fetched.empty());
}

// A code that no step serves is reported after the known terms have held. In the last check the
// extension term is false and ends the evaluation first, so the unknown code goes unmentioned.
TEST(FileItemModel, CodeOfNoPropertyIsAnErrorOnceTheOtherTermsHold) {
    const std::string error = "Internal Error: One or more terms not implemented";
    ScriptedFileItem item;
    EXPECT_EQ(error, evaluateOn(item, {{'D', '0', "exe"}, {'Z', '0', "x"}}).error);
    EXPECT_EQ(error, evaluateOn(item, {{'L', '0', "x"}}).error);
    EXPECT_EQ("no error", evaluateOn(item, {{'D', '0', "dll"}, {'Z', '0', "x"}}).error);
}

TEST(FileItemModel, NoFieldsNoHitAndNothingFetched) {
    ScriptedFileItem item;
    const Outcome outcome = evaluateOn(item, {});
    EXPECT_EQ("no error", outcome.error);
    // An indicator without terms gives no hit, although no term has failed.
    EXPECT_TRUE(outcome.hits.empty());
    EXPECT_TRUE(item.fetched.empty());
}

TEST(FileItemModel, TermErrorsPassThroughAfterWhatHeld) {
    ScriptedFileItem item;
    // "Contains" (2) is not defined for integers.
    EXPECT_EQ("Cannot evaluate because Unsupported condition for integer type",
              evaluateOn(item, {{'D', '0', "exe"}, {'8', '2', "4096"}}).error);
    // The condition is refused before the size is read, so nothing was fetched.
    EXPECT_EQ(Names{}, item.fetched);
    // Here the condition is valid, but the needle cannot be read as a number.
    EXPECT_EQ("Invalid unsigned long long value: big", evaluateOn(item, {{'8', '0', "big"}}).error);
}

TEST(FileItemModel, Texts) {
    ScriptedFileItem item(native("/etc/passwd"));
    EXPECT_EQ("[test] FileItem: " + native("/etc/passwd"), item.toStr());
    // toStr reads the source when it is called, so a change shows at once; an empty one removes
    // the brackets too.
    item.source = "atrest";
    EXPECT_EQ("[atrest] FileItem: " + native("/etc/passwd"), item.toStr());
    item.source = "";
    EXPECT_EQ("FileItem: " + native("/etc/passwd"), item.toStr());
    item.source = "index+trace";
    EXPECT_EQ("[index+trace] FileItem: " + native("/etc/passwd"), item.toStr());
    EXPECT_EQ(20, item.numProperties());
    EXPECT_EQ(1u, item.serialize()->size());  // its JSON form: LiveFiles_test

    FileCertificateInfo record;
    EXPECT_EQ(4, record.numProperties());
    EXPECT_EQ("CertificateInfo: ", record.toStr());
    *record.Serial = "01:02";
    // There are two spaces because the label ends in one and each part starts with one.
    EXPECT_EQ("CertificateInfo:  Serial: 01:02", record.toStr());
    *record.Subject = "CN=A";
    *record.NotBeforeISO8601 = "2016-01-01T00:00:00Z";
    // Parts come in a fixed order, not in the order of assignment: the subject was set after the
    // serial and stands before it. The start date is set but is not part of the text.
    EXPECT_EQ("CertificateInfo:  Subject=CN=A Serial: 01:02", record.toStr());
    // The item itself can be serialized, but its records refuse with an error.
    EXPECT_EQ("serialize not implemented", errorOf([&] { record.serialize(); }));

    FilePeSection sectionRecord;
    EXPECT_EQ(2, sectionRecord.numProperties());
    EXPECT_EQ("FilePeSection: ", sectionRecord.toStr());
    *sectionRecord.Name = ".text";
    *sectionRecord.SizeInBytes = 4096u;
    // Both parts appear once set, in the same form as for a certificate record.
    EXPECT_EQ("FilePeSection:  Name=.text SizeInBytes: 4096", sectionRecord.toStr());
    EXPECT_EQ("serialize not implemented", errorOf([&] { sectionRecord.serialize(); }));
}
