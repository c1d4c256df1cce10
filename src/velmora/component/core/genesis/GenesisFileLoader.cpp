/*
 * Loads a genesis file in stages, from path check and size check to reading, JSON parsing and
 * conversion, and reports a failure at any stage as a GenesisSpecException that names the file.
 */
#include "velmora/component/core/genesis/GenesisFileLoader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "velmora/component/core/genesis/GenesisSpecException.h"
#include "velmora/util/Json.h"

namespace velmora {

namespace {

std::string readWhole(const std::filesystem::path& path) {
    // The size is checked before anything is read, so an oversized file never fills memory;
    // exactly 16777216 bytes still passes. An error from file_size is thrown and gets wrapped by
    // load.
    const std::uintmax_t size = std::filesystem::file_size(path);
    if (size > GenesisFileLoader::MAX_FILE_BYTES) {
        throw std::runtime_error("the file holds " + std::to_string(size) + " bytes, more than the " +
                                 std::to_string(GenesisFileLoader::MAX_FILE_BYTES) + " a genesis file may have");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open the file: ") + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the fail bit on `content`, not on `in`, so it passes here and load
    // reports it as empty.
    if (in.bad()) throw std::runtime_error("cannot read the file");
    return content.str();
}

}  // namespace

GenesisSpec GenesisFileLoader::load(const std::filesystem::path& path) {
    std::error_code ec;
    // The error-code form does not throw; if the absolute path cannot be formed, messages show the
    // path as given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string shown = (ec ? path : absolute).string();
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw GenesisSpecException("genesis file not found: " + shown);
    }
    try {
        const std::string text = readWhole(path);
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw std::runtime_error("the file is empty");
        const Json json = Json::parse(text);
        if (!json.isObject()) throw std::runtime_error("the content is not a JSON object");
        return GenesisSpec::fromJson(json);
    } catch (const GenesisSpecException&) {
        // Passed on unchanged so that its own message is not wrapped a second time by the handler
        // below.
        throw;
    } catch (const std::exception& e) {
        throw GenesisSpecException("genesis file " + shown + " is not a valid genesis.json: " + e.what());
    }
}

}  // namespace velmora
