#pragma once
// Asking a supply who it is when its reply may come spoiled: a reply that came but is not of the
// family's form is asked again, so that a family's model (and with it a register map or a scale)
// is chosen only from a valid answer; silence ends the asking at once, so that a probe moves on.

#include <string>

namespace drivers {

// How often an identity is asked in all while its replies are spoiled.
inline constexpr int kIdentityTries = 3;

// What an ask that brought nothing means: nobody of the family is there (a probe moves on), or
// a reply cut short that a framed link could not tell from silence.
enum class OnSilence { Stop, AskAgain };

// Calls ask() until its reply is valid, kIdentityTries times at most; the last reply that came,
// empty when none did.
template <class Ask, class Valid>
std::string AskIdentityUntilValid(Ask ask, Valid valid, OnSilence silence = OnSilence::Stop) {
    std::string reply;
    for (int tries = 0; tries < kIdentityTries; ++tries) {
        std::string again = ask();
        if (again.empty() && silence == OnSilence::Stop)
            break;
        if (again.empty())
            continue;
        reply = std::move(again);
        if (valid(reply))
            break;
    }
    return reply;
}

} // namespace drivers
