// Runs a fuzz target without libFuzzer: the files of the folders named after the count first (inputs that once
// found a fault), then a fixed count of pseudo-random inputs, some of them mutations of the previous one, so that
// ordinary builds exercise every target the same way each time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    const long runs = argc > 1 ? std::strtol (argv[1], nullptr, 10) : 10000;
    std::mt19937 random (1234567u);
    std::vector<std::uint8_t> input;

    for (int folder = 2; folder < argc; ++folder)
    {
        for (const auto& entry : std::filesystem::directory_iterator (argv[folder]))
        {
            std::ifstream file (entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> kept { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
            LLVMFuzzerTestOneInput (kept.data(), kept.size());
        }
    }

    for (long run = 0; run < runs; ++run)
    {
        if (input.empty() || random() % 4 == 0)
        {
            input.resize (random() % 512);

            for (auto& byte : input)
                byte = (std::uint8_t) random();
        }
        else
        {
            const auto position = random() % input.size();
            input[position] = (std::uint8_t) random();

            if (random() % 8 == 0)
                input.resize (random() % (input.size() + 64));
        }

        LLVMFuzzerTestOneInput (input.data(), input.size());
    }

    return 0;
}
