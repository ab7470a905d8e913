/*
 * Uploads one local file to a TFTP or FTP server through libcurl. The two public entry points
 * differ only in the protocol flag they pass to upload. upload opens and checks the file, builds
 * the URL from escaped path segments, sets the limits and callbacks, and hands the easy handle to
 * perform. A TransferState lives on upload's stack and is reached by onDebug and onProgress
 * through curl's user pointers; it collects the abort flag and the server's error text, which
 * upload turns into an UploadResult. curl's global setup runs once per process, before the first
 * handle is made.
 */
#include "connection/lan/CurlUpload.h"

#include "platform/RegularFile.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tmwkvr {

namespace {

// These deleters let unique_ptr release the curl handles on every return path of upload.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// curl_global_init must run before the first handle and is not thread-safe, so call_once gives
// concurrent uploads a single shared call.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the transfer learned while it ran: the server's error lines and the abort request.
struct TransferState {
    // Points at the caller's callback, which upload receives by reference and which outlives
    // perform.
    const UploadProgress* progress = nullptr;
    bool aborted = false;
    std::string tftpError;
    std::string lastServerError;
};

// Strips trailing line feeds, carriage returns and spaces only, so "550 No such file\r\n" becomes
// "550 No such file". Leading text is kept.
std::string trimLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// curl calls this for every verbose line because upload sets CURLOPT_VERBOSE, and a debug callback
// must return 0. Each matching line overwrites its field, so the last one seen wins.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    std::string line(data, size);
    // The TFTP server's error packet text only shows up in curl's informational lines.
    constexpr const char* kTftpPrefix = "TFTP error: ";
    // rfind from position 0 can only match at the start, so this is a prefix test. For example,
    // "TFTP error: File exists\n" stores "File exists".
    if (type == CURLINFO_TEXT && line.rfind(kTftpPrefix, 0) == 0) {
        state.tftpError = trimLine(line.substr(std::char_traits<char>::length(kTftpPrefix)));
    }
    // An FTP reply of the 4xx or 5xx kind is the server's own word on what went wrong.
    if (type == CURLINFO_HEADER_IN && line.size() >= 3 && (line[0] == '4' || line[0] == '5')) {
        state.lastServerError = trimLine(line);
    }
    return 0;
}

// curl passes the download pair first, and only the upload pair is forwarded. An empty
// std::function counts as no callback. A nonzero return makes curl end the transfer with
// CURLE_ABORTED_BY_CALLBACK, and aborted records it for upload.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow) {
    auto& state = *static_cast<TransferState*>(user);
    if (state.progress != nullptr && *state.progress &&
        !(*state.progress)(static_cast<std::uint64_t>(uploadNow), static_cast<std::uint64_t>(uploadTotal))) {
        state.aborted = true;
        return 1;
    }
    return 0;
}

// A colon marks an IPv6 literal, which is bracketed so the port separator stays unambiguous.
// "fe80::1" becomes "[fe80::1]", while "[fe80::1]" and "nas.local" pass unchanged.
std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// Percent-escapes each segment on its own and keeps the slashes, so "fw dir/a b.bin" becomes
// "fw%20dir/a%20b.bin". Empty segments add nothing, so "a//b" stays "a//b".
std::string escapePath(CURL* handle, const std::string& path) {
    std::string out;
    std::string segment;
    auto flush = [&] {
        if (!segment.empty()) {
            // A null result from curl appends nothing, and curl_free accepts null.
            char* escaped = curl_easy_escape(handle, segment.c_str(), static_cast<int>(segment.size()));
            out += escaped != nullptr ? escaped : "";
            curl_free(escaped);
            segment.clear();
        }
    };
    for (char c : path) {
        if (c == '/') {
            flush();
            out += '/';
        } else {
            segment += c;
        }
    }
    flush();
    return out;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// curl_easy_perform, through a multi handle whose wait watches the wake descriptor as well: an
// abort on its way asks the progress callback at once, not at curl's next step of a second. A
// wake that does not stop the transfer is not watched again before that step.
CURLcode perform(CURL* curl, int wakeFd, std::uint64_t size, TransferState& state) {
    // A multi handle is only made when there is a wake descriptor to watch. Without one, or if the
    // multi handle cannot be set up, the plain blocking perform runs and no wake is watched.
    std::unique_ptr<CURLM, MultiDeleter> multi(wakeFd >= 0 ? curl_multi_init() : nullptr);
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        return curl_easy_perform(curl);
    }
    CURLcode code = CURLE_OK;
    bool heedWake = true;
    for (;;) {
        int running = 0;
        // Multi-level failures are reported as CURLE_FAILED_INIT because multi codes are not
        // CURLcode values.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        // Once nothing is running, the done message carries the transfer's real result. The loop
        // drains every queued message.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    code = message->data.result;
                }
            }
            break;
        }
        curl_waitfd wake{wakeFd, CURL_WAIT_POLLIN, 0};
        // Waits up to one second for socket activity or, when heeded, the wake descriptor. The
        // descriptor is only polled and never read here, so it stays readable.
        if (curl_multi_poll(multi.get(), heedWake ? &wake : nullptr, heedWake ? 1 : 0, 1000, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        const bool woken = heedWake && (wake.revents & CURL_WAIT_POLLIN) != 0;
        // The abort check reuses the caller's progress callback, passing curl's count of bytes
        // sent so far and the file size.
        if (woken && state.progress != nullptr && *state.progress) {
            curl_off_t sent = 0;
            curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
            if (!(*state.progress)(static_cast<std::uint64_t>(sent), size)) {
                state.aborted = true;
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        // After a wake that did not stop the transfer, the next poll ignores the still-readable
        // descriptor so the loop cannot spin. The pass after that watches it again.
        heedWake = !woken;
    }
    // The easy handle must leave the multi handle before the multi deleter cleans it up and before
    // upload frees the easy handle.
    curl_multi_remove_handle(multi.get(), curl);
    return code;
}

UploadResult upload(const UploadTarget& target, const UploadProgress& progress, bool ftp) {
    UploadResult result;
    initialiseCurlOnce();
    // Only a regular file of an image's size: a link to a device would be sent without end.
    std::uint64_t size = 0;
    // openRegularFile is bounded by kLargestImage and fills size. That size sets
    // CURLOPT_INFILESIZE_LARGE and is the total given to the progress callback.
    StdioFile file = openRegularFile(target.localPath, kLargestImage, nullptr, &size);
    if (!file) {
        result.error = "Cannot open " + target.localPath;
        return result;
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        result.error = "Cannot start the transfer";
        return result;
    }
    CURL* curl = handle.get();
    // An empty remote name takes the last component of the local path, so "/tmp/img/fw.bin"
    // uploads as "fw.bin".
    std::string name = target.remoteName.empty() ? std::filesystem::path(target.localPath).filename().string()
                                                 : target.remoteName;
    std::string path;
    // Only FTP uses the directory. Leading slashes are removed because the URL adds its own after
    // the port, and a trailing slash is ensured. For example, "/images" with "fw.bin" gives the
    // path "images/fw.bin".
    if (ftp && !target.remoteDirectory.empty()) {
        path = target.remoteDirectory;
        while (!path.empty() && path.front() == '/') {
            path.erase(path.begin());
        }
        if (!path.empty() && path.back() != '/') {
            path += '/';
        }
    }
    path += name;
    std::string url = std::string(ftp ? "ftp://" : "tftp://") + hostForUrl(target.host) + ":" +
                      std::to_string(target.port) + "/" + escapePath(curl, path);

    TransferState state;
    state.progress = &progress;
    // curl writes its failure text here during perform. It stays valid because it lives in this
    // frame until the result is built.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, file.get());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    // Keeps curl from using signals for its timeouts, which matters when transfers run off the
    // main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(target.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    // The low-speed pair aborts when under one byte per second moves for the stall bound in whole
    // seconds. 30000 ms gives 30 s, and anything under 1000 ms is raised to 1 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(target.stallTimeout.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    // Verbose output is what makes curl call onDebug, the only source of the server's error text.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &state);
    if (ftp) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, target.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, target.password.c_str());
        // Binary mode, so the image bytes are not converted as text.
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_TFTP_BLKSIZE, target.tftpBlockSize);
    }

    CURLcode code = perform(curl, target.wakeFd, size, state);
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    // The error's source is chosen in this order: abort, TFTP error packet, last FTP 4xx/5xx
    // reply, curl's error buffer, then the generic text for the code.
    result.aborted = state.aborted || code == CURLE_ABORTED_BY_CALLBACK;
    if (result.aborted) {
        result.error = "Transfer aborted";
    } else if (!state.tftpError.empty()) {
        result.error = state.tftpError;
        result.serverError = true;
    } else if (!state.lastServerError.empty()) {
        result.error = state.lastServerError;
        result.serverError = true;
    } else if (errorBuffer[0] != '\0' && std::strstr(errorBuffer, "getpeername()") == nullptr) {
        // A TFTP transfer that fails leaves curl's unrelated "getpeername() failed" line in the
        // buffer; the code's own text says what happened instead ("Timeout was reached").
        result.error = errorBuffer;
    } else {
        result.error = curl_easy_strerror(code);
    }
    return result;
}

} // namespace

UploadResult tftpPut(const UploadTarget& target, const UploadProgress& progress) {
    return upload(target, progress, false);
}

UploadResult ftpUpload(const UploadTarget& target, const UploadProgress& progress) {
    return upload(target, progress, true);
}

} // namespace tmwkvr
