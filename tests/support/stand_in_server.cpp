// The HTTPS stand-in as a process of its own, for the Windows build's tests
// under Wine, which reach it on 127.0.0.1 (the stand-in needs OpenSSL, which
// the Windows toolchain has not). Serves until its standard input closes.
//   stand_in_server INFO_FILE
// INFO_FILE gets one "name=value" line each: url, ca (the certificate to
// trust), other_url (a stand-in whose certificate names another host), header
// (the key's header) and key (the key it takes). Its voices are "Анна" (id
// v-anna) and "Bob" (v-bob), its models m-one and m-two.
#include <fstream>
#include <iostream>
#include <string>

#include "support/stand_in_service.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: stand_in_server INFO_FILE\n";
        return 2;
    }
    using batchtool::testing::Certificate;
    using batchtool::testing::StandInService;
    StandInService service;
    StandInService other(Certificate::other_host);
    for (StandInService* s : {&service, &other}) {
        s->set_voices({{"\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0", "v-anna"}, {"Bob", "v-bob"}});
        s->set_models({"m-one", "m-two"});
    }
    {
        const std::string written = std::string(argv[1]) + ".part";
        std::ofstream info(written);
        info << "url=" << service.base_url() << "\nca=" << service.ca_file()
             << "\nother_url=" << other.base_url()
             << "\nheader=" << batchtool::testing::key_header_name() << "\nkey=test-key\n";
        info.close();
        // Whole or not there: the reader waits for the file.
        if (!info || std::rename(written.c_str(), argv[1]) != 0) return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
