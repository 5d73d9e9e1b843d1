// The port-listing readers: a capture of this machine's netstat -panW
// (fixtures/), literal rows of each tool's format.
#include "items/port/PortListings.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace zelvor::indiscan::sensor;

namespace {

// One text per item, so a failing comparison prints the whole rows that differ.
typedef std::vector<std::string> Texts;

// Each item's fields, "|"-separated (null as "~"): protocol, local ip and
// port, remote ip and port, state, pid, process.
std::string fieldsOf(const PortItem& item) {
    // isSet is asked before isNull so that a field nobody filled is told from one filled with
    // null. In the Linux rows a UDP line's missing state shows as "~", while Process shows as
    // "unset" when the line names no program.
    const auto text = [](const PortItem::NullableText::Ptr& p) {
        return !p->isSet() ? std::string("unset") : p->isNull() ? std::string("~") : p->value();
    };
    const std::string pid = item.PID->isNull() ? "~" : std::to_string(item.PID->value());
    return text(item.Protocol) + "|" + text(item.LocalIP) + "|" + text(item.LocalPort) + "|" +
           text(item.RemoteIP) + "|" + text(item.RemotePort) + "|" + text(item.State) + "|" + pid +
           "|" + text(item.Process);
}

// The source is checked here, so every parser's items are held to it, those of the lsof reader
// too: itemOf gives "netstat" to each.
Texts fieldsOf(const PortItem::List& items) {
    Texts out;
    for (const PortItem::Ptr& item : items) {
        EXPECT_EQ("netstat", item->source());
        out.push_back(fieldsOf(*item));
    }
    return out;
}

// The four wrappers share one signature so that expectRows can take any of them by pointer. The
// empty resolver leaves Process to what the listing itself says. The list returned by the parser
// is a temporary that lives to the end of the return statement, long enough for fieldsOf to copy
// its texts.
Texts linuxNetstat(const std::string& text) {
    std::istringstream in(text);
    return fieldsOf(*parseNetstatLinux(in, ProcessResolver()));
}
Texts windows(const std::string& text) {
    std::istringstream in(text);
    return fieldsOf(*parseNetstatWindows(in, ProcessResolver()));
}
Texts mac(const std::string& text) {
    std::istringstream in(text);
    return fieldsOf(*parseNetstatMac(in));
}
// parseLsofMac drops the first line without looking at it, so a text given here must start with a
// heading or its first socket line is lost.
Texts macLsof(const std::string& text) {
    std::istringstream in(text);
    return fieldsOf(*parseLsofMac(in, ProcessResolver()));
}

// The name is printed when the row fails, text is a tool's whole output, and items are the
// expected rows in line order, empty when nothing is to be read.
struct Row {
    const char* name;
    std::string text;
    Texts items;
};

// EXPECT rather than ASSERT, so that one failing row does not hide the rows after it.
void expectRows(const std::vector<Row>& rows, Texts (*parse)(const std::string&)) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.items, parse(row.text)) << row.name;
    }
}

// The first heading starts with "Active " like the one that ends a listing, but readLine stops
// there only once a socket line has been read. Neither heading reads as a socket line, since the
// second field ("Internet", "Recv-Q") is not a number.
const std::string kLinuxHeadings =
    "Active Internet connections (servers and established)\n"
    "Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program "
    "name    \n";

}  // namespace

// Captured with a helper started as "port helper": TIME_WAIT lines without
// owner before and between its sockets, tcp6 and udp6, the UNIX section.
TEST(NetstatLinux, CapturedListing) {
    std::ifstream in(std::string(PORT_FIXTURES) + "/netstat_panW_linux.txt");
    // A file that cannot be opened would otherwise look like an empty listing.
    ASSERT_TRUE(in);
    const Texts items = fieldsOf(*parseNetstatLinux(in, ProcessResolver()));
    // ASSERT, because the lines below index up to 15 and must not run on a shorter list.
    ASSERT_EQ(17u, items.size());
    EXPECT_EQ("tcp|127.0.0.1|46719|0.0.0.0|*|LISTEN|28942|port helper", items[0]);
    EXPECT_EQ("tcp|0.0.0.0|2024|0.0.0.0|*|LISTEN|~|unset", items[3]);
    EXPECT_EQ("tcp|127.0.0.1|46719|127.0.0.1|40478|TIME_WAIT|~|unset", items[7]);
    EXPECT_EQ("tcp6|::1|49019|::|*|LISTEN|28942|port helper", items[12]);
    // A UDP line has no state, and a blank in the program name makes this the hard case. The
    // reader first tries "28942/port" as the state, finds that "helper" is no owner, and falls
    // back to reading "28942/port helper" whole.
    EXPECT_EQ("udp|127.0.0.1|40978|0.0.0.0|*|~|28942|port helper", items[14]);
    EXPECT_EQ("udp6|::1|43612|::|*|~|28942|port helper", items[15]);
}

TEST(NetstatLinux, LiteralRows) {
    // In the UDP row with "-", the dash is first tried as the state; nothing follows it, so it is
    // read again as the owner. Program "0" keeps pid 1 but sets no Process. The telnetd line after
    // the UNIX heading is a valid socket line on purpose: it shows that the listing ends there
    // instead of skipping the section.
    expectRows(
        {
            {"'-' lines before and between sockets",
             kLinuxHeadings +
                 "tcp        0      0 127.0.0.1:18080         127.0.0.1:46206         TIME_WAIT   "
                 "-  "
                 "                 \n"
                 "tcp        0      0 0.0.0.0:22              0.0.0.0:*               LISTEN      "
                 "812/sshd            \n"
                 "udp        0      0 0.0.0.0:5353            0.0.0.0:*                           "
                 "-  "
                 "                 \n"
                 "udp6       0      0 :::5353                 :::*                                "
                 "640/mdns-daemon: r \n",
             {"tcp|127.0.0.1|18080|127.0.0.1|46206|TIME_WAIT|~|unset",
              "tcp|0.0.0.0|22|0.0.0.0|*|LISTEN|812|sshd", "udp|0.0.0.0|5353|0.0.0.0|*|~|~|unset",
              "udp6|::|5353|::|*|~|640|mdns-daemon: r"}},
            {"program 0 leaves Process unset",
             kLinuxHeadings + "tcp 0 0 0.0.0.0:111 0.0.0.0:* LISTEN 1/0\n",
             {"tcp|0.0.0.0|111|0.0.0.0|*|LISTEN|1|unset"}},
            {"a long address, whole with -W",
             kLinuxHeadings +
                 "tcp6       0      0 2001:db8:1234:5678:9abc:def0:1234:5678:18092 :::*          "
                 "          LISTEN      4242/port helper    \n",
             {"tcp6|2001:db8:1234:5678:9abc:def0:1234:5678|18092|::|*|LISTEN|4242|port helper"}},
            {"the UNIX section ends the listing",
             kLinuxHeadings + "tcp 0 0 0.0.0.0:22 0.0.0.0:* LISTEN 812/sshd\n" +
                 "Active UNIX domain sockets (servers and established)\n"
                 "Proto RefCnt Flags       Type       State         I-Node   PID/Program name    "
                 "Path\n"
                 "unix  2      [ ACC ]     STREAM     LISTENING     1234     1/init               "
                 "/run/x\n"
                 "tcp 0 0 0.0.0.0:23 0.0.0.0:* LISTEN 813/telnetd\n",
             {"tcp|0.0.0.0|22|0.0.0.0|*|LISTEN|812|sshd"}},
            {"headings only", kLinuxHeadings, {}},
            {"empty", "", {}},
        },
        &linuxNetstat);
}

// The reader is written by hand for speed; it must accept, split and skip
// lines exactly as this expression (its former self) does, odd lines
// included.
TEST(NetstatLinux, ReadsLinesAsTheSocketExpressionDoes) {
    // Groups used below: 1 protocol, 3 and 4 local host and port, 6 and 7 remote host and port, 9
    // state, 11 pid, 12 program. The greedy host takes all up to the last colon, which the reader
    // finds with rfind, and the optional state is tried first, as in readSocketLine.
    const boost::regex socketLine(
        "^(\\S+)\\s+\\d+\\s+\\d+\\s+((\\S+):(\\d+|\\*))\\s+((\\S+):(\\d+|\\*))\\s+((\\S+)\\s+)?"
        "((\\d+)\\/(.*\\S)|-)\\s*");
    // Gives one row for a line the expression takes and none for a line it skips, so the result
    // compares directly with that of linuxNetstat.
    const auto expected = [&socketLine](const std::string& line) {
        boost::smatch m;
        if (!boost::regex_match(line, m, socketLine)) {
            return Texts();
        }
        const auto text = [&m](int i) { return m[i].matched ? m.str(i) : std::string("~"); };
        const std::string process =
            m[12].matched && m.str(12) != "0" ? m.str(12) : std::string("unset");
        // Going through a number drops leading zeros: "0001/0x" is expected as pid 1.
        const std::string pid = m[11].matched ? std::to_string(std::stoul(m.str(11))) : "~";
        return Texts{text(1) + "|" + text(3) + "|" + text(4) + "|" + text(6) + "|" + text(7) + "|" +
                     text(9) + "|" + pid + "|" + process};
    };
    // Some results are less than obvious. "900/x 901/y" gives state "900/x", pid 901 and program
    // "y", because what follows the first word reads as an owner. "- -" gives state "-" and no
    // owner. "7/a/b" splits at the first slash into 7 and "a/b", and "12/ spaced" keeps the blank
    // before its name. "a:b:80" is host "a:b" and port 80. A missing host, port or program, or a
    // leading blank, makes the line skipped.
    const std::vector<std::string> lines = {
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ESTABLISHED 12/web server  ",
        "udp 0 0 0.0.0.0:68 0.0.0.0:* 900/dhclient",
        "udp 0 0 0.0.0.0:68 0.0.0.0:* 900/port helper",
        "udp 0 0 0.0.0.0:68 0.0.0.0:* 900/x 901/y",
        "udp 0 0 0.0.0.0:68 0.0.0.0:* - ",
        "tcp 0 0 0.0.0.0:68 0.0.0.0:* - -",
        "tcp 0 0 0.0.0.0:68 0.0.0.0:* LISTEN -\t\r",
        "tcp\t0\t0\t:::22\t:::*\tLISTEN\t7/sshd",
        "tcp 0 0 ::ffff:127.0.0.1:8080 ::ffff:127.0.0.1:41000 ESTABLISHED 7/a/b",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ESTABLISHED 12/ spaced",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ESTABLISHED 12/",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ESTABLISHED 12x/a",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ESTABLISHED /a",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ESTABLISHED",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 ",
        "tcp 0 0 127.0.0.1:8a 127.0.0.1:5000 LISTEN 1/a",
        "tcp 0 0 127.0.0.1: 127.0.0.1:5000 LISTEN 1/a",
        "tcp 0 0 :80 127.0.0.1:5000 LISTEN 1/a",
        "tcp 0 0 127.0.0.1:** 127.0.0.1:5000 LISTEN 1/a",
        "tcp 0 0 127.0.0.1 127.0.0.1:5000 LISTEN 1/a",
        "tcp x 0 127.0.0.1:80 127.0.0.1:5000 LISTEN 1/a",
        "tcp 0 -1 127.0.0.1:80 127.0.0.1:5000 LISTEN 1/a",
        " tcp 0 0 127.0.0.1:80 127.0.0.1:5000 LISTEN 1/a",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 LISTEN 1/0",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 LISTEN 0001/0x",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000  LISTEN   1/a b c   ",
        "tcp 0 0 a:b:80 c:*:* LISTEN 1/a",
        "tcp 0 0 127.0.0.1:80 127.0.0.1:5000 LISTEN 1/caf\xc3\xa9",
        "Proto Recv-Q Send-Q Local Address Foreign Address State PID/Program name",
        "",
    };
    // Each line is parsed as a listing of its own, so no line can end or hide another. The
    // brackets make trailing blanks visible in a failure message.
    for (const std::string& line : lines) {
        EXPECT_EQ(expected(line), linuxNetstat(line + "\n")) << "[" << line << "]";
    }
    std::ifstream in(std::string(PORT_FIXTURES) + "/netstat_panW_linux.txt");
    std::string line;
    Texts fromExpression;
    // The expression knows nothing of sections, so the loop itself must stop at the UNIX heading.
    // All 12 characters are compared because the Internet heading at the top also starts with
    // "Active ".
    while (std::getline(in, line) && line.compare(0, 12, "Active UNIX ") != 0) {
        const Texts one = expected(line);
        fromExpression.insert(fromExpression.end(), one.begin(), one.end());
    }
    std::ifstream again(std::string(PORT_FIXTURES) + "/netstat_panW_linux.txt");
    EXPECT_EQ(fromExpression, fieldsOf(*parseNetstatLinux(again, ProcessResolver())));
}

// The listing the handler keeps: the same socket lines as the reader takes,
// each item built from its line when first asked for, then the same item
// every time (a Process set on it stays).
TEST(NetstatLinux, ListingBuildsEachItemOnceWhenAskedFor) {
    std::ifstream in(std::string(PORT_FIXTURES) + "/netstat_panW_linux.txt");
    const std::string output{std::istreambuf_iterator<char>(in), {}};
    // The parser and the listing get the same text, so their items can be compared one by one.
    std::istringstream again(output);
    const Texts expected = fieldsOf(*parseNetstatLinux(again, ProcessResolver()));

    // Counts the resolver's calls. The resolver holds it by reference, so it must outlive the
    // listing and its items.
    int resolved = 0;
    const PortListing::Ptr listing =
        PortListing::ofNetstatLinux(output, [&resolved](PortItem& item) {
            ++resolved;
            item.Path->setNull();
            item.Process->setNull();
        });
    // size() reads the output to its end but builds no item. Asking for the last item then grows
    // the list to full length, with empty pointers before it.
    ASSERT_EQ(expected.size(), listing->size());
    const PortItem::Ptr last = listing->item(listing->size() - 1);
    EXPECT_EQ(expected.back(), fieldsOf(*last));
    *last->Process = "renamed";
    // Compares the pointers, so an equal item built anew would fail.
    EXPECT_EQ(last, listing->item(listing->size() - 1));
    EXPECT_EQ("renamed", listing->item(listing->size() - 1)->Process->value());

    // items() fills the places still empty and leaves the item built above as it is.
    const PortItem::List::Ptr all = listing->items();
    EXPECT_EQ(last, all->back());
    Texts fields = fieldsOf(*all);
    // The last row now says "renamed", so its original text is put back before the lists are
    // compared.
    fields.back() = expected.back();
    EXPECT_EQ(expected, fields);
    // Each item got the listing's resolver.
    (*all)[0]->Path->maybeFetch();
    // The count runs from the start of the test, so it also requires that building the items and
    // reading their fields called no resolver.
    EXPECT_EQ(1, resolved);

    // Asked one at a time, as the handler asks while it reads on only as far
    // as needed: the same items, and none past the last.
    const PortListing::Ptr stepwise = PortListing::ofNetstatLinux(output, ProcessResolver());
    Texts oneByOne;
    for (std::size_t index = 0; stepwise->has(index); ++index) {
        oneByOne.push_back(fieldsOf(*stepwise->item(index)));
    }
    EXPECT_EQ(expected, oneByOne);
    // Asking far past the end reads nothing more and adds no item, so size() below still agrees.
    EXPECT_FALSE(stepwise->has(expected.size() + 5));
    EXPECT_EQ(expected.size(), stepwise->size());
    EXPECT_FALSE(PortListing::ofNetstatLinux("", ProcessResolver())->has(0));

    // A new list holding the same item pointers. A listing made from it has no lines and counts as
    // ended, so has() and size() go by the list alone.
    const PortItem::List::Ptr built = boost::make_shared<PortItem::List>(*all);
    PortListing kept(built);
    EXPECT_EQ(built->size(), kept.size());
    EXPECT_TRUE(kept.has(built->size() - 1));
    EXPECT_FALSE(kept.has(built->size()));
    EXPECT_EQ((*built)[2], kept.item(2));
    // The very list handed in comes back, not a copy.
    EXPECT_EQ(built, kept.items());
}

// The owners the handler looks up: each pid of the listing once, in the
// order first named, whether its items were built or not; lines without an
// owner ("-") name none.
TEST(NetstatLinux, ListingNamesEachOwnerOnce) {
    std::ifstream in(std::string(PORT_FIXTURES) + "/netstat_panW_linux.txt");
    const std::string output{std::istreambuf_iterator<char>(in), {}};
    std::istringstream again(output);
    std::vector<unsigned int> expected;
    const PortItem::List::Ptr parsed = parseNetstatLinux(again, ProcessResolver());
    for (const PortItem::Ptr& item : *parsed) {
        if (!item->PID->isNull() &&
            std::find(expected.begin(), expected.end(), item->PID->value()) == expected.end()) {
            expected.push_back(item->PID->value());
        }
    }
    // With fewer than two distinct pids the order would not be tested.
    ASSERT_LE(2u, expected.size());
    const PortListing::Ptr listing = PortListing::ofNetstatLinux(output, ProcessResolver());
    // pids() takes a built item's pid from the item and the rest from their lines; this makes it
    // do both in one call.
    listing->item(listing->has(1) ? 1 : 0);  // one built, the others read from their lines
    EXPECT_EQ(expected, listing->pids());
    // Here all items are built and the new listing has no lines, so each pid comes from an item.
    EXPECT_EQ(expected, PortListing(listing->items()).pids());

    const std::string literal =
        "Active Internet connections (servers and established)\n"
        "Proto Recv-Q Send-Q Local Address Foreign Address State PID/Program name\n"
        "tcp 0 0 127.0.0.1:1 0.0.0.0:* LISTEN 42/a\n"
        "tcp 0 0 127.0.0.1:2 127.0.0.1:3 TIME_WAIT -\n"
        "tcp 0 0 127.0.0.1:4 0.0.0.0:* LISTEN 7/b c\n"
        "udp 0 0 127.0.0.1:5 0.0.0.0:* 42/a\n";
    // 42 is named first, "-" adds nothing, 7 follows, and the second 42 is dropped. The extra
    // parentheses keep the macro from splitting its argument at the comma in the braces.
    EXPECT_EQ((std::vector<unsigned int>{42, 7}),
              PortListing::ofNetstatLinux(literal, ProcessResolver())->pids());
}

TEST(NetstatWindows, LiteralRows) {
    // These lines, the empty ones too, are skipped only because no item has been read yet; after a
    // socket line any of them would end the listing.
    const std::string headings =
        "\n"
        "Active Connections\n"
        "\n"
        "  Proto  Local Address          Foreign Address        State           PID\n";
    // "[::]:135" splits at its last colon, and the "\r" that getline leaves on a line is taken by
    // the expression's trailing blanks. The valid line after "garbage" must not appear, which
    // shows that reading stopped there.
    expectRows(
        {
            {"IPv6 wildcard, UDP without state",
             headings +
                 "  TCP    [::]:135               [::]:0                 LISTENING       964\n" +
                 "  UDP    0.0.0.0:500            *:*                                    3120\n" +
                 "  TCP    0.0.0.0:445            0.0.0.0:0              LISTENING       4\r\n",
             {"TCP|[::]|135|[::]|0|LISTENING|964|unset", "UDP|0.0.0.0|500|*|*|~|3120|unset",
              "TCP|0.0.0.0|445|0.0.0.0|0|LISTENING|4|unset"}},
            {"a line not understood ends the listing",
             headings + "  TCP    0.0.0.0:135  0.0.0.0:0  LISTENING  964\n" + "  TCP    garbage\n" +
                 "  TCP    0.0.0.0:1  0.0.0.0:0  LISTENING  5\n",
             {"TCP|0.0.0.0|135|0.0.0.0|0|LISTENING|964|unset"}},
            {"empty", "", {}},
        },
        &windows);
}

TEST(NetstatMac, LiteralRows) {
    expectRows(
        {
            {"dotted ports, no pid",
             "Active Internet connections (including servers)\n"
             "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)    \n"
             "tcp4       0      0  127.0.0.1.8021         *.*                    LISTEN     \n"
             "tcp4       0      0  10.0.0.5.50123         192.0.2.20.5223      ESTABLISHED\n"
             "udp4       0      0  *.5353                 *.*                               \n"
             "tcp6       0      0  fe80::1%lo0.631        *.*                    LISTEN     \n",
             {"tcp4|127.0.0.1|8021|*|*|LISTEN|~|unset",
              "tcp4|10.0.0.5|50123|192.0.2.20|5223|ESTABLISHED|~|unset",
              "udp4|*|5353|*|*|~|~|unset", "tcp6|fe80::1%lo0|631|*|*|LISTEN|~|unset"}},
            {"empty", "", {}},
        },
        &mac);
}

TEST(LsofMac, LiteralRows) {
    // The IPv6 line stands before a valid one to show that lsof reading goes on after a line not
    // understood, unlike the Windows and macOS netstat readers. Without the "->" part the remote
    // groups are unmatched and give null fields, as a missing "(LISTEN)" does for the state.
    expectRows(
        {
            {"listening, connected, an IPv6 line skipped",
             "COMMAND     PID   USER   FD   TYPE             DEVICE SIZE/OFF NODE NAME\n"
             "initd         1   root   11u  IPv4 0x1234567890abcdef      0t0  TCP *:631 (LISTEN)\n"
             "browser     512   me     20u  IPv4 0x1234567890abcdf0      0t0  TCP "
             "10.0.0.5:50123->192.0.2.20:443 (ESTABLISHED)\n"
             "resolverd   190   root   8u   IPv6 0x1234567890abcdf1      0t0  UDP [::1]:5353\n"
             "resolverd   190   root   9u   IPv4 0x1234567890abcdf2      0t0  UDP *:5353\n",
             {"TCP|*|631|~|~|LISTEN|1|unset",
              "TCP|10.0.0.5|50123|192.0.2.20|443|ESTABLISHED|512|unset",
              "UDP|*|5353|~|~|~|190|unset"}},
            {"heading only", "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n", {}},
            {"empty", "", {}},
        },
        &macLsof);
}
