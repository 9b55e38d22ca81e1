#pragma once

#include <string>

namespace orx::test {

// `headers` are whole lines.
inline std::string HttpResponse(const std::string& body, const std::string& status = "200 OK",
                                const std::string& headers = "") {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

inline std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

}  // namespace orx::test
