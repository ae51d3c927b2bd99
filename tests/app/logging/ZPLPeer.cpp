// Plays the log-collection companion for ZPLManager's tests. Serving: ZPLPeer --serve DIR RECORD
// listens as the companion's service in DIR, writes every call it receives to RECORD (one JSON
// line each) and answers as a companion would; after the configuration it reports a finished
// log upload, and a push payload {"reopen": {"path", "source"}} makes it ask for a reopen.
// Opened by the application (no arguments): writes "opened" with its ZPLApp variable to
// $ZPL_PEER_RECORD and stays until "$ZPL_PEER_RECORD.stop" exists (at most 20 s).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ipc/Listener.h"

using nlohmann::json;
using platform::IpcValue;
using platform::Message;

namespace {

std::mutex gMutex;
std::string gRecord;

void record(const json& line) {
    std::lock_guard lock(gMutex);
    std::ofstream(gRecord, std::ios::app) << line.dump() << "\n";
}

json valueOf(const IpcValue& v) {
    switch (v.type()) {
        case IpcValue::Type::String: return v.text();
        case IpcValue::Type::Json: return v.parsedJson();
        case IpcValue::Type::Integer: return v.integer();
        default: return nullptr;
    }
}

void ask(const std::shared_ptr<platform::Connection>& c, const std::string& method, std::vector<IpcValue> args) {
    c->send(Message::call(method, std::move(args)), std::chrono::seconds(10),
            [method](std::optional<Message> reply, std::optional<platform::Error> error) {
                record({{"reply", method}, {"value", reply ? valueOf(reply->arg(0)) : json(nullptr)},
                        {"error", error ? error->description() : ""}});
            });
}

int opened() {
    const char* path = std::getenv("ZPL_PEER_RECORD");
    if (!path) return 2;
    gRecord = path;
    const char* mark = std::getenv("ZPLApp");
    record({{"opened", mark ? mark : ""}, {"pid", static_cast<int>(::getpid())}});
    const std::string stop = std::string(path) + ".stop";
    for (int i = 0; i < 1000 && !std::filesystem::exists(stop); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "--serve") return opened();
    gRecord = argv[3];
    platform::ListenerOptions options;
    options.location.baseDirectory = argv[2];
    auto queue = platform::Queue::create("zpl.peer");
    platform::Error error;
    auto listener = platform::Listener::create("com.zeltacloud.zplService", options, queue, &error);
    if (!listener) {
        record({{"listen", error.description()}});
        return 1;
    }
    listener->setNewConnectionHandler([](const std::shared_ptr<platform::Connection>& c) {
        std::weak_ptr<platform::Connection> weak = c;
        c->setMessageHandler([weak](const Message& m, const platform::Connection::Responder& reply) {
            json args = json::array();
            for (const auto& a : m.args()) args.push_back(valueOf(a));
            const std::string method = m.textMethod();
            record({{"call", method}, {"args", args}});
            auto c = weak.lock();
            if (method == "getCommandOnFinished:") {
                reply({IpcValue::json(json{{"open", true}}), IpcValue::null()});
            } else if (method == "getTicketIdWithUserNo:onFinished:") {
                reply({IpcValue::string("T-" + m.arg(0).text())});
            } else if (method == "handleMqttMessageWithPayload:onFinished:") {
                json payload = m.arg(0).parsedJson();
                if (c && payload.contains("reopen"))
                    ask(c, "callbackForReopenZPLWithPath:source:reply:",
                        {IpcValue::string(payload["reopen"].value("path", "")),
                         IpcValue::string(payload["reopen"].value("source", ""))});
                reply({payload.value("data", "") == "collect" ? IpcValue::json(json{{"open", true}}) : IpcValue::null()});
            } else if (method == "downloadZPLOnFinished:") {
                reply({});
            } else if (method == "setupConfigWithApiConfig:appConfig:" && c) {
                ask(c, "callbackForUploadingLogWithStorageUrl:reply:", {IpcValue::string("https://store/log-1")});
            }
        });
        return true;
    });
    listener->resume();
    record({{"listening", true}});
    // Until the test ends us (or at most a minute).
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
