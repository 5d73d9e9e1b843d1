#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "ErrorOf.hpp"
#include "XmlNesting.hpp"

using zelvor::common::checkXmlNesting;
using zelvor::testing::errorOf;

namespace {

std::string nested(size_t depth, const std::string& inner = "x") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) {
        text += "<e>";
    }
    text += inner;
    for (size_t i = 0; i < depth; ++i) {
        text += "</e>";
    }
    return text;
}

const std::string kTooDeep = "XML elements nested deeper than 3 levels";

TEST(XmlNesting, CountsElementsAsTheReaderNestsThem) {
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {"", false},
        {"no markup at all", false},
        {nested(3), false},
        {nested(4), true},
        {"<?xml version=\"1.0\"?>\n" + nested(3), false},
        // Siblings and closed elements give their level back.
        {"<a><b><c/><c></c><c>t</c></b><b><c/></b></a>", false},
        {"<a><b><c><d/></c></b></a>", false},
        {"<a><b><c><d></d></c></b></a>", true},
        // What the reader skips hides no element, and shows none either.
        {"<a><b><!-- <c><d><e> --><c/></b></a>", false},
        {"<a><b><![CDATA[<c><d><e>]]><c/></b></a>", false},
        {"<?pi <c><d><e> ?><a><b><c/></b></a>", false},
        {"<!DOCTYPE a [<!ELEMENT a (b)> <!ENTITY x \"<c><d>\">]><a><b/></a>", false},
        {"<!other <c> ><a><b/></a>", false},
        // A '>' or "/>" in a quoted value neither ends nor closes the tag.
        {"<a k=\"/>\"><b k='>'><c k=\"x/\"><d/></c></b></a>", false},
        {"<a k=\"/>\"><b k='/>'><c k=\"/>\"><d k='>'>t</d></c></b></a>", true},
        // Text after a comment or CDATA still counts.
        {"<a><!-- x --><b><![CDATA[y]]><c><d>t</d></c></b></a>", true},
        // Unfinished markup never counts below what the reader would reach.
        {"<a><b><c><d", false},
        {"<a><b><c><d k=\"", false},
        {"<a><b><!-- <c><d>", false},
        // The reader stops at a closing tag outside any element.
        {"</a></a><a><b><c><d>", false},
        // Quotes start a value only after "=": elsewhere they belong to a
        // name, and every '<' after them still opens an element.
        {"<a><x'><b><c>'", true},
        {"<a><x\"><b><c>\"", true},
        {"<a><x y'=\"v\"><b><c>'", true},
        {"<a><x y = '>'><b><c/></b></x></a>", false},
        // Where the reader fails, it goes no deeper.
        {"<a><x y><b><c><d>", false},
        {"<a><x y='v><b><c><d>", false},
        {std::string("<a><b\0><c><d><e>", 16), false},
        // It needs no blank between attributes.
        {"<a><x y='v'z='w'><b><c/></b></x></a>", false},
        {"<a><x y='v'z='w'><b><c><d/></c></b></x></a>", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.refused ? kTooDeep : "no error", errorOf([&] { checkXmlNesting(c.text, 3); }))
            << c.text;
    }
}

size_t elementDepth(const boost::property_tree::ptree& tree) {
    size_t deepest = 0;
    for (const auto& child : tree) {
        if (child.first != "<xmlattr>" && child.first != "<xmlcomment>") {
            deepest = std::max(deepest, 1 + elementDepth(child.second));
        }
    }
    return deepest;
}

// Over texts the reader accepts, odd ones included, the walk counts exactly
// the depth of the tree the reader builds. (An element written "<e/>"
// opens nothing: the deepest element of each text has content.)
TEST(XmlNesting, CountsTheDepthOfTheTreeTheReaderBuilds) {
    const std::string texts[] = {
        "<a></a>",
        "\xEF\xBB\xBF<a><b></b></a>",
        "<a><x'><b>t</b></x'></a>",
        "<a'\"><b\"><c'>t</c'></b\"></a'\">",
        "<a x'y=\"1\" z\"='2'><b>t</b></a>",
        "<a k=\"<b><c>\"><d k='\"<e>'></d></a>",
        "<!DOCTYPE a [<!ELEMENT a ANY>]><!-- <b> --><?pi <c>?><a><![CDATA[<d>]]><e></e></a>",
        "<a>x<!x <b> ><c>y</c  ></a >",
        "<a\t\r\n k\n=\n'v'\n>t</a\n>",
        "<a><b><c><d></d></c></b><b/></a>",
    };
    for (const std::string& text : texts) {
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(in, tree);
        const size_t depth = elementDepth(tree);
        EXPECT_EQ("no error", errorOf([&] { checkXmlNesting(text, depth); })) << text;
        EXPECT_EQ("XML elements nested deeper than " + std::to_string(depth - 1) + " levels",
                  errorOf([&] { checkXmlNesting(text, depth - 1); }))
            << text;
    }
}

// A file deep enough to overflow the reader's stack is refused at once, and
// every file of the usual form passes the default limit.
TEST(XmlNesting, RefusesHostileDepthAndPassesOurFiles) {
    const std::string hostile = nested(200000);
    EXPECT_EQ("XML elements nested deeper than 16 levels",
              errorOf([&] { checkXmlNesting(hostile); }));
    std::string withAttributes;
    for (int level = 0; level < 50000; ++level) {
        withAttributes += "<e k=\"/>\" j='>'>";
    }
    EXPECT_EQ("XML elements nested deeper than 16 levels",
              errorOf([&] { checkXmlNesting(withAttributes); }));
    std::string quoteInName = "<work><x'>";
    for (int level = 0; level < 40000; ++level) {
        quoteInName += "<a>";
    }
    EXPECT_EQ("XML elements nested deeper than 16 levels",
              errorOf([&] { checkXmlNesting(quoteInName + "'"); }));

    const std::string ours =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<work><document_type>FileItem"
        "</document_type><input>a</input><features k=\"v\"/></work>";
    EXPECT_EQ("no error", errorOf([&] { checkXmlNesting(ours); }));
    EXPECT_EQ("no error", errorOf([&] { checkXmlNesting(nested(16)); }));
    // What passes the check is still the reader's to judge.
    std::istringstream in(nested(16));
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(in, tree);
    std::string path = "e";
    for (int level = 1; level < 16; ++level) {
        path += ".e";
    }
    EXPECT_EQ("x", tree.get<std::string>(path));
}

}  // namespace
