#include <gtest/gtest.h>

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
        {"</a></a><a><b><c><d>", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.refused ? kTooDeep : "no error", errorOf([&] { checkXmlNesting(c.text, 3); }))
            << c.text;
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
