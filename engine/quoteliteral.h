// QuoteLiteral: a text as a QV3 literal ('A'#10'it''s'), for the listing and
// the debugger's value replies.
#pragma once

#include <string>
#include <string_view>

std::string QuoteLiteral(std::string_view text);
