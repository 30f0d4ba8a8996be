// Content-type sniffing for resource answers that name none, with the algorithm of Go's
// http.DetectContentType (the WHATWG MIME sniffing rules): at most the first 512 bytes are
// looked at; HTML tags (after leading white space) give "text/html; charset=utf-8", "<?xml"
// gives "text/xml; charset=utf-8", PDF, PostScript, byte-order marks, the common image,
// audio, video, font and archive signatures give their types, and any other data gives
// "text/plain; charset=utf-8" (JSON included) unless it holds a control byte that text does
// not hold, in which case it is "application/octet-stream".
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace sdk::resource {

std::string DetectContentType(std::string_view data);

}  // namespace sdk::resource
