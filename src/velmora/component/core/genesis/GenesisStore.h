#pragma once

namespace velmora {

class GenesisBundle;

// Where the genesis holder puts a freshly resolved genesis on first start; the runtime's seeding of an empty
// database (DatabaseDataInit) is the implementation.
class GenesisStore {
public:
    virtual ~GenesisStore() = default;

    // Stores the bundle unless a genesis is stored already; passes on any error.
    virtual void store(const GenesisBundle& bundle) const = 0;

protected:
    GenesisStore() = default;
    GenesisStore(const GenesisStore&) = default;
    GenesisStore& operator=(const GenesisStore&) = default;
};

}  // namespace velmora
