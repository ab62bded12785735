#include "Platform/Http/HttpWire.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace Http;

namespace {
// The socket's side as the answer readers see it: each read appends the next piece, then the
// connection ends (or the read fails) with `last`.
struct Pieces {
    std::deque<QByteArray> pieces;
    int last = 1;
    int reads = 0;

    ReadMore into(QByteArray& in)
    {
        return [this, &in] {
            ++reads;
            if (pieces.empty())
                return last;
            in += pieces.front();
            pieces.pop_front();
            return 0;
        };
    }
};

std::deque<QByteArray> toBytes(const std::vector<std::string>& parts)
{
    std::deque<QByteArray> out;
    for (const std::string& p : parts)
        out.push_back(QByteArray::fromStdString(p));
    return out;
}
}

// Both of the program's own connections (downloads kept whole, the video player's remote reads)
// read the answer's head this way.
TEST(HttpWire, TakesAnAnswersHeadAsItArrives)
{
    const std::string filler = "X-Filler: " + std::string(4000, 'a') + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int last; // what a read answers once the pieces are gone
        int result;
        int status = 0;
        HeaderList headers = {};
        QByteArray left = {}; // read with the head: what stays for the body
    };
    const std::vector<Case> cases = {
        {"whole, with body bytes behind it", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 1, 0, 200,
         {{"Content-Length", "5"}}, "hello"},
        {"split across reads, even inside its end",
         {"HTTP/1.0 20", "6 Partial Content\r\nContent-Range:  bytes 4-9/10 \r\nno colon here\r\n", "\r", "\n", "efgh"},
         1, 0, 206, {{"Content-Range", "bytes 4-9/10"}}, ""},
        {"an interim answer is one head of its own", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"}, 1, 0, 100,
         {}, "HTTP/1.1 200 OK\r\n\r\n"},
        {"not HTTP/1", {"HTTP/2 200 OK\r\n\r\n"}, 1, URLError::badServerResponse},
        {"no status", {"HTTP/1.1 OK\r\n\r\n"}, 1, URLError::badServerResponse},
        {"a status of two digits", {"HTTP/1.1 42 Odd\r\n\r\n"}, 1, URLError::badServerResponse},
        {"over the limit, the connection still open", std::vector<std::string>(20, filler), 1, URLError::badServerResponse},
        {"the connection ends inside it", {"HTTP/1.1 200 OK\r\n", "Content-Le"}, 1, URLError::networkConnectionLost},
        {"a read fails", {"HTTP/1.1 200 OK\r\n"}, URLError::timedOut, URLError::timedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray in;
        Pieces socket{toBytes(c.pieces), c.last};
        Response head;
        ASSERT_EQ(takeHead(in, socket.into(in), head), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.headers, c.headers);
        EXPECT_EQ(in, c.left) << "nothing more is read than the head needs";
    }
}

// A chunked body's framing: each size line is whole before it is read, however it arrives.
TEST(HttpWire, TakesChunkSizeLinesAsTheyArrive)
{
    QByteArray in;
    Pieces socket{toBytes({"1", "A;name=va", "lue\r", "\nbody", "\r\n 0 \r\n"}), 1};
    const ReadMore more = socket.into(in);
    QByteArray line;
    ASSERT_EQ(takeLine(in, more, line), 0);
    EXPECT_EQ(chunkSize(line), 0x1A);
    EXPECT_EQ(in, "body");
    in.clear();
    ASSERT_EQ(takeLine(in, more, line), 0);
    EXPECT_EQ(line, "");
    ASSERT_EQ(takeLine(in, more, line), 0);
    EXPECT_EQ(chunkSize(line), 0);
    EXPECT_EQ(takeLine(in, more, line), URLError::networkConnectionLost);

    for (const char* bad : {"", "zz", "-5", "; only an extension"})
        EXPECT_EQ(chunkSize(bad), -1) << bad;

    QByteArray endless;
    Pieces noLineEnd{std::deque<QByteArray>(20, QByteArray(4096, '7')), 1};
    EXPECT_EQ(takeLine(endless, noLineEnd.into(endless), line), URLError::badServerResponse);
    EXPECT_LT(noLineEnd.reads, 20) << "a line over the limit fails before the connection ends";
}
