/*
 * Turns an error code into text by joining the text of its major code, that of the code itself
 * and, where there is one, the system's description. All texts come from one table, searched by
 * `TextOf`.
 */
#include "udt/exception.h"

#include "platform/socket.h"

namespace orx::udt {
namespace {

constexpr int kCodesPerMajor = 1000;

// Texts of minor codes follow directly after the major one's, hence their leading colon. The text
// for 2000 is empty so that 2001 reads just "Connection was broken".
constexpr struct {
    int code;
    const char* text;
} kTexts[] = {
    {0, "Success"},
    {1000, "Connection setup failure"},
    {1001, ": connection time out"},
    {1002, ": connection rejected"},
    {1003, ": unable to create/configure UDP socket"},
    {1004, ": abort for security reasons"},
    {2000, ""},
    {2001, "Connection was broken"},
    {2002, "Connection does not exist"},
    {3000, "System resource failure"},
    {3001, ": unable to create new threads"},
    {3002, ": unable to allocate buffers"},
    {4000, "File system failure"},
    {4001, ": cannot seek read position"},
    {4002, ": failure in read"},
    {4003, ": cannot seek write position"},
    {4004, ": failure in write"},
    {5000, "Operation not supported"},
    {5001, ": Cannot do this operation on a BOUND socket"},
    {5002, ": Cannot do this operation on a CONNECTED socket"},
    {5003, ": Bad parameters"},
    {5004, ": Invalid socket ID"},
    {5005, ": Cannot do this operation on an UNBOUND socket"},
    {5006, ": Socket is not in listening state"},
    {5007, ": Listen/accept is not supported in rendezous connection setup"},
    {5008, ": Cannot call connect on UNBOUND socket in rendezvous connection setup"},
    {5009, ": This operation is not supported in SOCK_STREAM mode"},
    {5010, ": This operation is not supported in SOCK_DGRAM mode"},
    {5011, ": Another socket is already listening on the same port"},
    {5012, ": Message is too large to send (it must be less than the UDT send buffer size)"},
    {5013, ": Invalid epoll ID"},
    {6000, "Non-blocking call failure"},
    {6001, ": no buffer available for sending"},
    {6002, ": no data available for reading"},
    {7000, "The peer side has signalled an error"},
};

// The fallback covers codes without an entry: an unlisted major code gives "Unknown error", an
// unlisted minor code adds nothing.
const char* TextOf(int code, const char* fallback) {
    for (const auto& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    return fallback;
}

}  // namespace

std::string CUDTException::getErrorMessage() const {
    // For 5011 this is 5011 - 11 = 5000, so the message is "Operation not supported" followed by
    // the text about another listening socket.
    const int majorCode = code_ - code_ % kCodesPerMajor;
    std::string message = TextOf(majorCode, "Unknown error");
    // A code that is itself a major one, such as 3000, would otherwise have its text twice.
    if (code_ != majorCode) message += TextOf(code_, "");
    if (majorCode != kSuccess && systemError_ > 0) message += ": " + platform::SystemErrorText(systemError_);
    return message;
}

}  // namespace orx::udt
