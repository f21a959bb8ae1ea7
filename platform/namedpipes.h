// Message-type named pipes ("\\.\pipe\NAME"), our way: a Unix-domain
// SOCK_SEQPACKET socket per pipe name in a private folder of the user, so a
// message keeps its bounds as it does on a Windows message pipe. Only the
// local machine is served: a pipe on another server does not exist here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The user's pipe folder, created with mode 0700 when missing:
// $XDG_RUNTIME_DIR/corvelin/pipes/, else /tmp/corvelin-UID/pipes/; ends with
// "/". Empty when it cannot be made, or when a folder on the way belongs to
// another user or is open to others (someone could plant a socket there).
std::string PipeFolder();
// Why the pipe folder cannot be used ("/tmp/corvelin-1000 is a link"), or
// empty when it can.
std::string PipeFolderProblem();

// The socket file of a pipe path "\\SERVER\pipe\NAME" (SERVER "." or empty,
// "pipe" in any case). False for another server, a name that is not one plain
// path component ("", ".", "..", separators, a NUL) or that does not fit a
// socket address, and when there is no pipe folder.
bool PipeSocketPath(std::string_view pipePath, std::string& socketPath);

// WaitNamedPipe: true when the pipe's server takes a connection within the
// time-out. A pipe that does not exist (no socket file, or no server behind
// it) answers false at once; a server whose queue is full is tried again
// until the time runs out.
bool WaitNamedPipe(std::string_view pipePath, int timeoutMs);

// CallNamedPipe: connects, writes the request as one message, reads one reply
// message of at most replySize bytes (bytesRead set) and disconnects. The
// time-out bounds the connection and the server's taking of the request;
// once the server has taken it, its answer is awaited however long the work
// takes. False when any of it fails or the time runs out.
bool CallNamedPipe(std::string_view pipePath, const void* request, size_t requestSize, void* reply,
                   size_t replySize, size_t& bytesRead, int timeoutMs);

// How long a client waits for the answer of a request the server has taken,
// from its taking or from the server's last sign that it is still at work
// on it.
inline constexpr int kPipeAnswerWaitMs = 10500;

// WaitNamedPipe and CallNamedPipe over one connection, as a client that
// waits and then calls does: up to waitMs for a server to take the
// connection and read the request (a server busy with others is waited
// for), then for the answer of a request it has taken: up to answerMs, and
// as long again from each sign the server gives that it is still at work on
// it, so a client is not told of a failure while its request still runs,
// nor left waiting without end on a server that neither answers nor works.
// A request the server drops unread (it closes a connection whose request is
// slow to come) never ran and is sent again while the wait lasts. A stop
// signal (platform/stopsignals.h) ends any of the waits at once.
// The connection is closed after the answer, unless the server passed a
// descriptor with its first answer on it, its word that it keeps the
// connection: the thread's next requests to that server go there (without
// the folders looked at again: its server is the one found through them),
// and one the server has closed since gives way to a new connection before
// the request runs. Kept per thread, never shared with a process made by
// fork; any failure closes it.
// kNoPipe: no server, or none took the request in time (it will not run:
// the server sees the client gone before it starts); kNoAnswer: the server
// took it and closed without an answer; kTimedOut: it took it and gave
// neither an answer nor a sign for answerMs (the client hangs up, and a
// server that looks sees it gone); kStopped: a stop signal came.
enum class TPipeCall { kDone, kNoPipe, kNoAnswer, kTimedOut, kStopped };
TPipeCall WaitAndCallNamedPipe(std::string_view pipePath, int waitMs, const void* request, size_t requestSize,
                               void* reply, size_t replySize, size_t& bytesRead,
                               int answerMs = kPipeAnswerWaitMs);

// The server side of the signs of work: a request's message may come with
// the write end of a client's pipe (a descriptor passed along with it); a
// byte written there now and then says that the request is still at work.
// Receives one message into `buffer` as recv(MSG_TRUNC | MSG_DONTWAIT) does
// (its full size, or -1); `signs` gets that pipe, or -1 (a client that sent
// none, or anything but a pipe).
// `sender`, when given, gets the process that sent the request, when the
// socket passes credentials (SO_PASSCRED); else 0.
// Without `checkSigns`, `signs` gets the first descriptor that came as it
// is, for PipeSigns to look at before the first sign: most requests are
// answered before one is due.
ssize_t ReceivePipeRequest(int fd, void* buffer, size_t size, int& signs, pid_t* sender = nullptr,
                           bool checkSigns = true);
// A descriptor a client passed for the signs: itself when it is the write
// end of a pipe (made not to wait), else -1 (it is closed).
int PipeSigns(int passed);

// Sends one message without waiting, with the descriptor `passed` along
// (none when -1): a client's pipe for the signs with its request, or a
// server's word, with its first answer on a connection, that the connection
// stays open for the client's next request (the client closes what came).
// Retries when interrupted; as sendmsg otherwise.
ssize_t SendPipeMessage(int fd, const void* message, size_t size, int passed = -1);

// The server side: true when the client of a connection whose request was
// read has hung up or given up waiting: its request must not run.
bool PipeClientGone(int fd);

// The server side: the listening socket of a pipe, or -1 (errno set). The
// socket file is made with the owner's permissions only.
int CreatePipeListener(const std::string& socketPath);
