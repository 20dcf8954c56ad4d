#pragma once
// Hidden inputs of an HTML page, as the sign-in form carries its _csrf and transaction_id, and
// the message a sign-in page shows.
#include <string>
#include <string_view>

#include "tesla/http_transport.h"

namespace tesla {

// Every <input> whose type is "hidden", in page order, as (name, value). Attributes may come in
// any order and case, quoted with ' or " or not at all; entities (&amp; &quot; &#39; &#x27; …) are
// decoded. Comments and script bodies are skipped. Inputs without a name are left out.
Fields parseHiddenInputs(std::string_view html);

// What the page tells its reader: the text of its first element with role="alert", else of its
// first paragraph; tags dropped, entities decoded, blanks run together. Empty when there is none.
std::string pageMessage(std::string_view html);

// Decodes the named entities amp, lt, gt, quot, apos, nbsp and numeric ones; others stay.
std::string decodeHtmlEntities(std::string_view text);

}  // namespace tesla
