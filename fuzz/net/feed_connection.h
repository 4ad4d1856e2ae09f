#pragma once

// A connection stand-in that delivers the fuzz input as the server's bytes, in
// pieces whose sizes the input also chooses, then reports the server's close.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "net/connection.h"

class FeedConnection : public quorvan_net::Connection {
public:
    FeedConnection(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void sendAll(const void*, std::size_t) override {}

    std::size_t receive(void* buffer, std::size_t capacity, int) override {
        if (position_ >= size_) throw quorvan_net::NetError("connection closed by server");
        // Piece sizes vary with the data so that every split of a header or frame gets tried.
        std::size_t piece = 1 + (data_[position_] % 61) * ((data_[position_] & 0x80) ? 97 : 1);
        piece = std::min({piece, capacity, size_ - position_});
        std::memcpy(buffer, data_ + position_, piece);
        position_ += piece;
        return piece;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};
