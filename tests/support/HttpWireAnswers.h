#pragma once
#include <string>
#include <vector>

// Answers written byte for byte (see HttpTestServer::Response::raw), for checking that a client
// tells a whole body from one whose connection ended too early.
struct WireAnswer {
    const char* name;
    std::string wire;
    std::string body = {}; // what the body of a whole answer reads as, decoded
    std::string sent = {}; // and as it was sent, without the chunks' framing
};

// Bodies that end before their end: chunked ones cut anywhere (inside a chunk, between chunks,
// inside the last chunk or its trailer), compressed and chunked ones, and a body shorter than its
// declared length.
std::vector<WireAnswer> cutAnswers();

// Whole chunked answers: plain, with chunk extensions and a trailer, and compressed.
std::vector<WireAnswer> wholeChunkedAnswers();
