#pragma once

namespace guard {

// What a login path does with an attempt. `unanswered` closes the connection without a reply: the
// throttle has no answer left to give within its longest delay.
enum class Verdict { accept, refuse, unanswered };

}  // namespace guard
