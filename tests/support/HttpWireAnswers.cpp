/*
 * Builds raw HTTP/1.1 answers from fixed response heads, a chunk framer, a generated JSON payload
 * and its gzip form. cutAnswers and wholeChunkedAnswers combine these into wire strings. Both
 * lists compress the payload again on each call.
 */
#include "HttpWireAnswers.h"

#include <cstdio>
#include <zlib.h>

namespace {
const std::string plainHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string gzipHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";

// Frames bytes as one chunk: the size in lowercase hex, CRLF, the bytes, CRLF. For example,
// "hello" gives "5\r\nhello\r\n". An empty input gives "0\r\n\r\n", which reads as the last chunk
// with no trailer.
std::string chunk(const std::string& bytes)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// A JSON body of 500 items and a closing empty object. The ids are a fixed function of i, so every
// call gives the same text, and payload() in an expected body matches what was compressed.
std::string payload()
{
    std::string json = "{\"items\":[";
    for (int i = 0; i < 500; ++i)
        json += "{\"id\":" + std::to_string(i * 7919 % 10007) + "},";
    return json + "{}]}";
}

std::string gzip(const std::string& plain)
{
    z_stream z{};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer rather than a zlib stream,
    // to match the Content-Encoding: gzip head.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest output this input can need, so one deflate call with Z_FINISH
    // fits the whole stream, and total_out then trims the string to it.
    std::string out(deflateBound(&z, uLong(plain.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
}

std::vector<WireAnswer> cutAnswers()
{
    const std::string gz = gzip(payload());
    // Half the gzip bytes, framed below as a complete chunk: here the compressed stream itself
    // ends midway, not only the chunked framing.
    const std::string half = gz.substr(0, gz.size() / 2);
    // None of these has an expected body. Each ends before the zero-size chunk's closing blank
    // line, or after 5 of the 11 declared bytes.
    return {
        {"chunked, nothing after the head", plainHead, {}},
        {"chunked, cut inside a chunk", plainHead + "5\r\nhello\r\n6\r\n wo", {}},
        {"chunked, cut after a chunk's bytes", plainHead + "5\r\nhello", {}},
        {"chunked, cut between chunks", plainHead + "5\r\nhello\r\n", {}},
        {"chunked, cut inside a size line", plainHead + "5\r\nhello\r\n6", {}},
        {"chunked, cut inside the last chunk", plainHead + "5\r\nhello\r\n6\r\n world\r\n0\r\n", {}},
        {"chunked, cut inside the trailer", plainHead + "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Checksum: 5eb63bbb\r\n", {}},
        {"gzip and chunked, whole stream without the last chunk", gzipHead + chunk(gz), {}},
        {"gzip and chunked, cut inside the stream", gzipHead + chunk(half), {}},
        {"declared length, cut", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello", {}},
    };
}

std::vector<WireAnswer> wholeChunkedAnswers()
{
    const std::string gz = gzip(payload());
    // The gzip case splits the compressed bytes into two chunks at byte 100. The decoded body is
    // payload(), and sent is gz, the two chunks joined back without framing.
    return {
        {"chunked", plainHead + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", "hello world"},
        {"chunked with extensions and a trailer", plainHead + "5;part=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Checksum: 5eb63bbb\r\n\r\n",
         "hello world", "hello world"},
        {"gzip and chunked", gzipHead + chunk(gz.substr(0, 100)) + chunk(gz.substr(100)) + "0\r\n\r\n", payload(), gz},
    };
}
