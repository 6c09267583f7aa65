// Shared set-up of the AOZ tests: the fake chip, the log capture and a scratch
// folder standing in for "/data/misc", with the AOZ and engine state back at
// their process-start values around every test.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "acccali/acccali.h"
#include "aoz/aoz.h"
#include "aoz/aoz_internal.h"
#include "daemon/daemon.h"
#include "platform/platform_hooks.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

class AozTest : public ::testing::Test {
  protected:
    fake::World world;
    support::ScratchDir dir;

    void SetUp() override {
        world.Install();
        PlatSetPathMap("/data/misc", dir.path.c_str());
        DaemonResetForNewProcess();
    }

    void TearDown() override {
        fake::World::Uninstall();
        DaemonResetForNewProcess();
    }

    std::string AozFile() const { return dir.File("lookupaoz.dat"); }

    void PutAozFile(const std::string &text) {
        FILE *f = fopen(AozFile().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
        fclose(f);
    }

    // The AOZ file's bytes, or "<none>" when there is no file.
    std::string AozFileText() const { return fake::FileText(AozFile()); }

    bool TempFileExists() const {
        FILE *f = fopen(dir.File("lookupaoz.dat.tmp").c_str(), "rb");
        if (f != nullptr) {
            fclose(f);
        }
        return f != nullptr;
    }

    void SetChip(uint8_t r23, uint8_t r24, uint8_t r25, uint8_t r26) {
        world.chip.regs[0x23] = r23;
        world.chip.regs[0x24] = r24;
        world.chip.regs[0x25] = r25;
        world.chip.regs[0x26] = r26;
    }

    // Every later call of |cmd| (on register |reg|, when >= 0) returns |result|.
    void FailCommand(uint32_t cmd, int reg, int result) {
        fake::FailCommand(&world.chip, cmd, result, -1, reg);
    }

    void FailFile(device::FileOp op, const std::string &path = "/data/misc/") {
        device::FileFault f;
        f.op = op;
        f.path = path;
        world.files.faults.push_back(f);
    }

    void ForgetCalls() {
        world.log.lines.clear();
        world.chip.calls.clear();
        world.chip.reg_reads.clear();
        world.chip.reg_writes.clear();
        world.files.calls.clear();
    }
};

using Lines = std::vector<std::string>;

// StartSensor's lines about the AOZ file, word for word.
constexpr char kNoOpen[] = "tavaoz LoadAOZData: fail to open /data/misc/lookupaoz.dat\n";
constexpr char kLoadFailed[] = "tavaoz StartSensor read aoz from file failed!!! \n";
constexpr char kLoaded[] = "tavaoz StartSensor read aoz from aoz file succeed--- \n";
constexpr char kNoMatch[] = "tavaoz StartSensor can not match with saved para, delete saved file\n";

// A factory-trimmed chip's registers: AOZ_initial -89, AGZ_value -3.
constexpr uint8_t kEx23 = 0x9E, kEx24 = 0x56, kEx25 = 0xA0, kEx26 = 0x03;
