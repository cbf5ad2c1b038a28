#pragma once
// A supply whose replies come from the fuzz input: a row of replies, each a length byte and that
// many bytes (a reply of a binary or unterminated family may hold any byte).

#include <deque>
#include <string>

#include "common/ReplyFrame.h"
#include "drivers/Driver.h"

namespace fuzz {

class ReplayLink : public drivers::ILink {
public:
    explicit ReplayLink(const std::string& input) {
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t length = static_cast<unsigned char>(input[at++]);
            replies_.push_back(input.substr(at, length));
            at += length;
        }
    }
    std::string Transact(const std::string&) override { return Next(); }
    bool Post(const std::string&) override { return true; }
    std::string Exchange(const std::string&, const ReplyFrame& frame) override {
        return frame.AwaitsReply() ? Next() : std::string();
    }
    TransactCause Cause() const override { return {}; }

private:
    std::string Next() {
        if (replies_.empty())
            return {};
        std::string reply = replies_.front();
        replies_.pop_front();
        return reply;
    }

    std::deque<std::string> replies_;
};

} // namespace fuzz
