// Ports from this program's own block, 26500 to 26599, which no other test program binds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel/socket.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::Not;

// Owns each socket that add hands out and closes them together when the scope ends. Until then the
// ports stay taken, which the tests rely on to fill a range, and afterwards the fixed numbers are
// free for the next run.
class Sockets {
public:
    ~Sockets() {
        for (qel::Socket& socket : sockets_) qel::socketClose(socket);
    }

    // The caller gets a copy of the handle and must not close it, as the destructor will.
    qel::Socket add() {
        sockets_.push_back(qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketStream, false));
        EXPECT_NE(sockets_.back(), qel::kInvalidSocket);
        return sockets_.back();
    }

private:
    std::vector<qel::Socket> sockets_;
};

// Port 0 is a placeholder here, since the range calls take their ports as separate arguments.
const qel::SockAddr kLoopback = qel::sockAddrLoopback(qel::kSocketFamilyIPv4, 0);

// Asks the system where the socket really is bound, so a returned port can be checked against the
// bind itself.
int localPort(qel::Socket socket) {
    qel::SockAddr address;
    EXPECT_TRUE(qel::socketLocalAddress(socket, address));
    return qel::sockAddrPort(address);
}

std::ptrdiff_t attemptLines(const std::vector<std::string>& lines) {
    return std::ranges::count_if(lines,
                                 [](const std::string& line) { return line.find("attempt #") != line.npos; });
}

class PortRange : public test::RuntimeTest {};

TEST_F(PortRange, TriesEveryPortOnceWhateverTheStart) {
    Sockets sockets;
    std::set<int> ports;
    // The range holds exactly ten ports and no socket is closed inside the loop. The tenth call
    // therefore has one free port left and must reach it from whatever port it starts at.
    for (int i = 0; i < 10; ++i) {
        const qel::Socket socket = sockets.add();
        const int port = qel::socketBindPortRange(socket, kLoopback, 26510, 26519);
        EXPECT_GE(port, 26510);
        EXPECT_LE(port, 26519);
        EXPECT_EQ(localPort(socket), port);
        ports.insert(port);
    }
    EXPECT_EQ(ports.size(), 10U);
}

TEST_F(PortRange, ReportsARangeThatIsUsedUp) {
    Sockets sockets;
    for (int port = 26500; port <= 26502; ++port) {
        ASSERT_EQ(qel::socketBind(sockets.add(), qel::sockAddrLoopback(qel::kSocketFamilyIPv4, port)),
                  qel::kSocketSuccess);
    }
    const test::LogCapture log("qel");
    // A failure comes back as the negated status, which keeps it apart from a port number.
    EXPECT_EQ(qel::socketBindPortRange(sockets.add(), kLoopback, 26500, 26502), -qel::kSocketAddressInUse);
    const std::vector<std::string> lines = log.texts();
    for (const char* attempt : {"#1", "#2", "#3"}) {
        EXPECT_THAT(lines, hasLineWith(std::string("qel::socketBindPortRange(): attempt ") + attempt +
                                       " to bind to port range 26500-26502"));
    }
    // Rules out a fourth attempt, which the three checks above would not notice.
    EXPECT_EQ(attemptLines(lines), 3);
    EXPECT_THAT(lines, hasLineWith("qel::socketBindPortRange(): error 1"));
}

TEST_F(PortRange, BindsOnceToARangeOfOnePort) {
    Sockets sockets;
    const test::LogCapture log("qel");
    EXPECT_EQ(qel::socketBindPortRange(sockets.add(), kLoopback, 26520, 26520), 26520);
    // The first socket still holds 26520 here. Neither the success nor this failure may log an
    // "attempt #" line.
    EXPECT_EQ(qel::socketBindPortRange(sockets.add(), kLoopback, 26520, 26520), -qel::kSocketAddressInUse);
    EXPECT_EQ(attemptLines(log.texts()), 0);
}

TEST_F(PortRange, RefusesAnInvertedRangeOrOneOutsideThePortsWithoutBinding) {
    Sockets sockets;
    const qel::Socket socket = sockets.add();
    const test::LogCapture log("qel");
    EXPECT_EQ(qel::socketBindPortRange(socket, kLoopback, 5000, 4999), -qel::kSocketFailure);
    EXPECT_THAT(log.texts(), hasLineWith("qel::socketBindPortRange(): error: portMin 5000 > portMax 4999!"));
    // A bind that the system refuses logs "failed bind(): ", so a log without "bind(" shows that
    // none was refused on the way.
    EXPECT_THAT(log.texts(), Not(hasLineWith("bind(")));
    // A port that the address cannot hold would bind to another one than the port returned.
    const std::pair<int, int> outside[] = {{-1, -1}, {-5, 26540}, {26540, 26540 + 65536}, {70000, 70000}};
    // The pair from -5 is wrong only at its low end, the one up to 92076 only at its high end. Cut
    // to 16 bits, 70000 would become 4464.
    for (const auto& [portMin, portMax] : outside) {
        EXPECT_EQ(qel::socketBindPortRange(socket, kLoopback, portMin, portMax), -qel::kSocketFailure)
            << portMin << "-" << portMax;
    }
    EXPECT_THAT(log.texts(),
                hasLineWith("qel::socketBindPortRange(): error: port range -1--1 outside 0-65535"));
    EXPECT_THAT(log.texts(), Not(hasLineWith("bind(")));
    // Still unbound, so free to bind now.
    EXPECT_EQ(qel::socketBindPortRange(socket, kLoopback, 26530, 26530), 26530);
}

}  // namespace
