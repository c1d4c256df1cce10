#pragma once

#include <string>
#include <vector>

namespace velmora {

class Database;

// Checks, after the migrations, that every table, column and sequence the record mapping uses exists with
// a compatible type. The mapping never changes the schema; a mismatch stops the start.
class SchemaValidator {
public:
    // The problems found, empty when the schema fits.
    static std::vector<std::string> check(Database& db);
    // Throws DatabaseException naming every problem.
    static void validate(Database& db);
};

}  // namespace velmora
