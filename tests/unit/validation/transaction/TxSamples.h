#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/ledger/NodeParts.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/service/CryptoService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/SeedPhraseValidator.h"
#include "velmora/validation/transaction/TransactionValidationPipeline.h"

namespace velmora::test {

// A key pair that signs transactions the way a wallet does.
struct Signer {
    explicit Signer(uint8_t seed) : privateKey(32, 0) {
        privateKey[31] = seed;
        privateKey[0] = 0x40;
        key = std::make_unique<ECKey>(privateKey);
        publicKeyHex = ByteUtils::toHexString(key->getPublic());
        address = key->getAddress();
    }
    // Sets the public key, then the hash and signature over the current fields.
    void sign(Transaction& tx) const {
        tx.setPublicKey(publicKeyHex);
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes()));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), privateKey));
    }
    std::string signText(const Bytes& digest) const { return SignatureUtils::sign(digest, privateKey); }

    Bytes privateKey;
    std::unique_ptr<ECKey> key;
    std::string publicKeyHex;
    std::string address;
};

// The crypto service over the embedded word list.
// Counts the lines a named logger writes, with their levels.
class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };
    std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> lines_;
};

// Registers a fresh logger under the name, replacing any earlier one; returns its sink.
inline std::shared_ptr<CapturingSink> captureLogger(const std::string& name) {
    spdlog::drop(name);
    auto sink = std::make_shared<CapturingSink>();
    spdlog::register_logger(std::make_shared<spdlog::logger>(name, sink));
    return sink;
}

// The message of the first refusal of the pipeline, "accepted" when it passes. Checks the type too.
inline std::string outcome(const TransactionValidationPipeline& pipeline, const Transaction& tx,
                           std::optional<ExceptionType>* type = nullptr) {
    try {
        pipeline.invoke(tx);
    } catch (const ValidationException& e) {
        if (type) *type = e.getType();
        return e.what();
    }
    return "accepted";
}

}  // namespace velmora::test
