/*
 * Enciphers and deciphers 16-byte blocks with CAST-256 (RFC 2612), singly or chained as CBC. A key
 * first becomes a Cast256KeySchedule of 48 rotation keys, 48 masking keys and a default IV, which
 * the block and CBC functions then only read. CBC enciphering runs block after block, while
 * deciphering goes through a dispatch table to portable, x86 or AVX-512 code, where each faster
 * version hands its leftover blocks to the next simpler one. The chaining value cv travels through
 * these calls and is written back, so a long message can be processed in pieces. TDCP_cast256
 * wraps a schedule and a chaining value as a cipher object that must be initialised before it is
 * used.
 */
#include "core/crypto/cast256.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "core/common/bytes.h"
#include "core/crypto/cpu_dispatch.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
// Decides only whether the x86 code is compiled in. Whether it runs is settled at run time by
// x86CbcAvailable and avx512CbcAvailable, so one binary also works on processors without BMI1 or
// AVX-512.
#define QUINDRELL_CAST256_X86 1
#endif

namespace quindrell::crypto {

namespace {

// S1..S4 of RFC 2612 (the same tables as S1..S4 of RFC 2144).
alignas(64) constexpr std::uint32_t S[4][256] = {
    {  // S1
        0x30FB40D4, 0x9FA0FF0B, 0x6BECCD2F, 0x3F258C7A, 0x1E213F2F, 0x9C004DD3,
        0x6003E540, 0xCF9FC949, 0xBFD4AF27, 0x88BBBDB5, 0xE2034090, 0x98D09675,
        0x6E63A0E0, 0x15C361D2, 0xC2E7661D, 0x22D4FF8E, 0x28683B6F, 0xC07FD059,
        0xFF2379C8, 0x775F50E2, 0x43C340D3, 0xDF2F8656, 0x887CA41A, 0xA2D2BD2D,
        0xA1C9E0D6, 0x346C4819, 0x61B76D87, 0x22540F2F, 0x2ABE32E1, 0xAA54166B,
        0x22568E3A, 0xA2D341D0, 0x66DB40C8, 0xA784392F, 0x004DFF2F, 0x2DB9D2DE,
        0x97943FAC, 0x4A97C1D8, 0x527644B7, 0xB5F437A7, 0xB82CBAEF, 0xD751D159,
        0x6FF7F0ED, 0x5A097A1F, 0x827B68D0, 0x90ECF52E, 0x22B0C054, 0xBC8E5935,
        0x4B6D2F7F, 0x50BB64A2, 0xD2664910, 0xBEE5812D, 0xB7332290, 0xE93B159F,
        0xB48EE411, 0x4BFF345D, 0xFD45C240, 0xAD31973F, 0xC4F6D02E, 0x55FC8165,
        0xD5B1CAAD, 0xA1AC2DAE, 0xA2D4B76D, 0xC19B0C50, 0x882240F2, 0x0C6E4F38,
        0xA4E4BFD7, 0x4F5BA272, 0x564C1D2F, 0xC59C5319, 0xB949E354, 0xB04669FE,
        0xB1B6AB8A, 0xC71358DD, 0x6385C545, 0x110F935D, 0x57538AD5, 0x6A390493,
        0xE63D37E0, 0x2A54F6B3, 0x3A787D5F, 0x6276A0B5, 0x19A6FCDF, 0x7A42206A,
        0x29F9D4D5, 0xF61B1891, 0xBB72275E, 0xAA508167, 0x38901091, 0xC6B505EB,
        0x84C7CB8C, 0x2AD75A0F, 0x874A1427, 0xA2D1936B, 0x2AD286AF, 0xAA56D291,
        0xD7894360, 0x425C750D, 0x93B39E26, 0x187184C9, 0x6C00B32D, 0x73E2BB14,
        0xA0BEBC3C, 0x54623779, 0x64459EAB, 0x3F328B82, 0x7718CF82, 0x59A2CEA6,
        0x04EE002E, 0x89FE78E6, 0x3FAB0950, 0x325FF6C2, 0x81383F05, 0x6963C5C8,
        0x76CB5AD6, 0xD49974C9, 0xCA180DCF, 0x380782D5, 0xC7FA5CF6, 0x8AC31511,
        0x35E79E13, 0x47DA91D0, 0xF40F9086, 0xA7E2419E, 0x31366241, 0x051EF495,
        0xAA573B04, 0x4A805D8D, 0x548300D0, 0x00322A3C, 0xBF64CDDF, 0xBA57A68E,
        0x75C6372B, 0x50AFD341, 0xA7C13275, 0x915A0BF5, 0x6B54BFAB, 0x2B0B1426,
        0xAB4CC9D7, 0x449CCD82, 0xF7FBF265, 0xAB85C5F3, 0x1B55DB94, 0xAAD4E324,
        0xCFA4BD3F, 0x2DEAA3E2, 0x9E204D02, 0xC8BD25AC, 0xEADF55B3, 0xD5BD9E98,
        0xE31231B2, 0x2AD5AD6C, 0x954329DE, 0xADBE4528, 0xD8710F69, 0xAA51C90F,
        0xAA786BF6, 0x22513F1E, 0xAA51A79B, 0x2AD344CC, 0x7B5A41F0, 0xD37CFBAD,
        0x1B069505, 0x41ECE491, 0xB4C332E6, 0x032268D4, 0xC9600ACC, 0xCE387E6D,
        0xBF6BB16C, 0x6A70FB78, 0x0D03D9C9, 0xD4DF39DE, 0xE01063DA, 0x4736F464,
        0x5AD328D8, 0xB347CC96, 0x75BB0FC3, 0x98511BFB, 0x4FFBCC35, 0xB58BCF6A,
        0xE11F0ABC, 0xBFC5FE4A, 0xA70AEC10, 0xAC39570A, 0x3F04442F, 0x6188B153,
        0xE0397A2E, 0x5727CB79, 0x9CEB418F, 0x1CACD68D, 0x2AD37C96, 0x0175CB9D,
        0xC69DFF09, 0xC75B65F0, 0xD9DB40D8, 0xEC0E7779, 0x4744EAD4, 0xB11C3274,
        0xDD24CB9E, 0x7E1C54BD, 0xF01144F9, 0xD2240EB1, 0x9675B3FD, 0xA3AC3755,
        0xD47C27AF, 0x51C85F4D, 0x56907596, 0xA5BB15E6, 0x580304F0, 0xCA042CF1,
        0x011A37EA, 0x8DBFAADB, 0x35BA3E4A, 0x3526FFA0, 0xC37B4D09, 0xBC306ED9,
        0x98A52666, 0x5648F725, 0xFF5E569D, 0x0CED63D0, 0x7C63B2CF, 0x700B45E1,
        0xD5EA50F1, 0x85A92872, 0xAF1FBDA7, 0xD4234870, 0xA7870BF3, 0x2D3B4D79,
        0x42E04198, 0x0CD0EDE7, 0x26470DB8, 0xF881814C, 0x474D6AD7, 0x7C0C5E5C,
        0xD1231959, 0x381B7298, 0xF5D2F4DB, 0xAB838653, 0x6E2F1E23, 0x83719C9E,
        0xBD91E046, 0x9A56456E, 0xDC39200C, 0x20C8C571, 0x962BDA1C, 0xE1E696FF,
        0xB141AB08, 0x7CCA89B9, 0x1A69E783, 0x02CC4843, 0xA2F7C579, 0x429EF47D,
        0x427B169C, 0x5AC9F049, 0xDD8F0F00, 0x5C8165BF,
    },
    {  // S2
        0x1F201094, 0xEF0BA75B, 0x69E3CF7E, 0x393F4380, 0xFE61CF7A, 0xEEC5207A,
        0x55889C94, 0x72FC0651, 0xADA7EF79, 0x4E1D7235, 0xD55A63CE, 0xDE0436BA,
        0x99C430EF, 0x5F0C0794, 0x18DCDB7D, 0xA1D6EFF3, 0xA0B52F7B, 0x59E83605,
        0xEE15B094, 0xE9FFD909, 0xDC440086, 0xEF944459, 0xBA83CCB3, 0xE0C3CDFB,
        0xD1DA4181, 0x3B092AB1, 0xF997F1C1, 0xA5E6CF7B, 0x01420DDB, 0xE4E7EF5B,
        0x25A1FF41, 0xE180F806, 0x1FC41080, 0x179BEE7A, 0xD37AC6A9, 0xFE5830A4,
        0x98DE8B7F, 0x77E83F4E, 0x79929269, 0x24FA9F7B, 0xE113C85B, 0xACC40083,
        0xD7503525, 0xF7EA615F, 0x62143154, 0x0D554B63, 0x5D681121, 0xC866C359,
        0x3D63CF73, 0xCEE234C0, 0xD4D87E87, 0x5C672B21, 0x071F6181, 0x39F7627F,
        0x361E3084, 0xE4EB573B, 0x602F64A4, 0xD63ACD9C, 0x1BBC4635, 0x9E81032D,
        0x2701F50C, 0x99847AB4, 0xA0E3DF79, 0xBA6CF38C, 0x10843094, 0x2537A95E,
        0xF46F6FFE, 0xA1FF3B1F, 0x208CFB6A, 0x8F458C74, 0xD9E0A227, 0x4EC73A34,
        0xFC884F69, 0x3E4DE8DF, 0xEF0E0088, 0x3559648D, 0x8A45388C, 0x1D804366,
        0x721D9BFD, 0xA58684BB, 0xE8256333, 0x844E8212, 0x128D8098, 0xFED33FB4,
        0xCE280AE1, 0x27E19BA5, 0xD5A6C252, 0xE49754BD, 0xC5D655DD, 0xEB667064,
        0x77840B4D, 0xA1B6A801, 0x84DB26A9, 0xE0B56714, 0x21F043B7, 0xE5D05860,
        0x54F03084, 0x066FF472, 0xA31AA153, 0xDADC4755, 0xB5625DBF, 0x68561BE6,
        0x83CA6B94, 0x2D6ED23B, 0xECCF01DB, 0xA6D3D0BA, 0xB6803D5C, 0xAF77A709,
        0x33B4A34C, 0x397BC8D6, 0x5EE22B95, 0x5F0E5304, 0x81ED6F61, 0x20E74364,
        0xB45E1378, 0xDE18639B, 0x881CA122, 0xB96726D1, 0x8049A7E8, 0x22B7DA7B,
        0x5E552D25, 0x5272D237, 0x79D2951C, 0xC60D894C, 0x488CB402, 0x1BA4FE5B,
        0xA4B09F6B, 0x1CA815CF, 0xA20C3005, 0x8871DF63, 0xB9DE2FCB, 0x0CC6C9E9,
        0x0BEEFF53, 0xE3214517, 0xB4542835, 0x9F63293C, 0xEE41E729, 0x6E1D2D7C,
        0x50045286, 0x1E6685F3, 0xF33401C6, 0x30A22C95, 0x31A70850, 0x60930F13,
        0x73F98417, 0xA1269859, 0xEC645C44, 0x52C877A9, 0xCDFF33A6, 0xA02B1741,
        0x7CBAD9A2, 0x2180036F, 0x50D99C08, 0xCB3F4861, 0xC26BD765, 0x64A3F6AB,
        0x80342676, 0x25A75E7B, 0xE4E6D1FC, 0x20C710E6, 0xCDF0B680, 0x17844D3B,
        0x31EEF84D, 0x7E0824E4, 0x2CCB49EB, 0x846A3BAE, 0x8FF77888, 0xEE5D60F6,
        0x7AF75673, 0x2FDD5CDB, 0xA11631C1, 0x30F66F43, 0xB3FAEC54, 0x157FD7FA,
        0xEF8579CC, 0xD152DE58, 0xDB2FFD5E, 0x8F32CE19, 0x306AF97A, 0x02F03EF8,
        0x99319AD5, 0xC242FA0F, 0xA7E3EBB0, 0xC68E4906, 0xB8DA230C, 0x80823028,
        0xDCDEF3C8, 0xD35FB171, 0x088A1BC8, 0xBEC0C560, 0x61A3C9E8, 0xBCA8F54D,
        0xC72FEFFA, 0x22822E99, 0x82C570B4, 0xD8D94E89, 0x8B1C34BC, 0x301E16E6,
        0x273BE979, 0xB0FFEAA6, 0x61D9B8C6, 0x00B24869, 0xB7FFCE3F, 0x08DC283B,
        0x43DAF65A, 0xF7E19798, 0x7619B72F, 0x8F1C9BA4, 0xDC8637A0, 0x16A7D3B1,
        0x9FC393B7, 0xA7136EEB, 0xC6BCC63E, 0x1A513742, 0xEF6828BC, 0x520365D6,
        0x2D6A77AB, 0x3527ED4B, 0x821FD216, 0x095C6E2E, 0xDB92F2FB, 0x5EEA29CB,
        0x145892F5, 0x91584F7F, 0x5483697B, 0x2667A8CC, 0x85196048, 0x8C4BACEA,
        0x833860D4, 0x0D23E0F9, 0x6C387E8A, 0x0AE6D249, 0xB284600C, 0xD835731D,
        0xDCB1C647, 0xAC4C56EA, 0x3EBD81B3, 0x230EABB0, 0x6438BC87, 0xF0B5B1FA,
        0x8F5EA2B3, 0xFC184642, 0x0A036B7A, 0x4FB089BD, 0x649DA589, 0xA345415E,
        0x5C038323, 0x3E5D3BB9, 0x43D79572, 0x7E6DD07C, 0x06DFDF1E, 0x6C6CC4EF,
        0x7160A539, 0x73BFBE70, 0x83877605, 0x4523ECF1,
    },
    {  // S3
        0x8DEFC240, 0x25FA5D9F, 0xEB903DBF, 0xE810C907, 0x47607FFF, 0x369FE44B,
        0x8C1FC644, 0xAECECA90, 0xBEB1F9BF, 0xEEFBCAEA, 0xE8CF1950, 0x51DF07AE,
        0x920E8806, 0xF0AD0548, 0xE13C8D83, 0x927010D5, 0x11107D9F, 0x07647DB9,
        0xB2E3E4D4, 0x3D4F285E, 0xB9AFA820, 0xFADE82E0, 0xA067268B, 0x8272792E,
        0x553FB2C0, 0x489AE22B, 0xD4EF9794, 0x125E3FBC, 0x21FFFCEE, 0x825B1BFD,
        0x9255C5ED, 0x1257A240, 0x4E1A8302, 0xBAE07FFF, 0x528246E7, 0x8E57140E,
        0x3373F7BF, 0x8C9F8188, 0xA6FC4EE8, 0xC982B5A5, 0xA8C01DB7, 0x579FC264,
        0x67094F31, 0xF2BD3F5F, 0x40FFF7C1, 0x1FB78DFC, 0x8E6BD2C1, 0x437BE59B,
        0x99B03DBF, 0xB5DBC64B, 0x638DC0E6, 0x55819D99, 0xA197C81C, 0x4A012D6E,
        0xC5884A28, 0xCCC36F71, 0xB843C213, 0x6C0743F1, 0x8309893C, 0x0FEDDD5F,
        0x2F7FE850, 0xD7C07F7E, 0x02507FBF, 0x5AFB9A04, 0xA747D2D0, 0x1651192E,
        0xAF70BF3E, 0x58C31380, 0x5F98302E, 0x727CC3C4, 0x0A0FB402, 0x0F7FEF82,
        0x8C96FDAD, 0x5D2C2AAE, 0x8EE99A49, 0x50DA88B8, 0x8427F4A0, 0x1EAC5790,
        0x796FB449, 0x8252DC15, 0xEFBD7D9B, 0xA672597D, 0xADA840D8, 0x45F54504,
        0xFA5D7403, 0xE83EC305, 0x4F91751A, 0x925669C2, 0x23EFE941, 0xA903F12E,
        0x60270DF2, 0x0276E4B6, 0x94FD6574, 0x927985B2, 0x8276DBCB, 0x02778176,
        0xF8AF918D, 0x4E48F79E, 0x8F616DDF, 0xE29D840E, 0x842F7D83, 0x340CE5C8,
        0x96BBB682, 0x93B4B148, 0xEF303CAB, 0x984FAF28, 0x779FAF9B, 0x92DC560D,
        0x224D1E20, 0x8437AA88, 0x7D29DC96, 0x2756D3DC, 0x8B907CEE, 0xB51FD240,
        0xE7C07CE3, 0xE566B4A1, 0xC3E9615E, 0x3CF8209D, 0x6094D1E3, 0xCD9CA341,
        0x5C76460E, 0x00EA983B, 0xD4D67881, 0xFD47572C, 0xF76CEDD9, 0xBDA8229C,
        0x127DADAA, 0x438A074E, 0x1F97C090, 0x081BDB8A, 0x93A07EBE, 0xB938CA15,
        0x97B03CFF, 0x3DC2C0F8, 0x8D1AB2EC, 0x64380E51, 0x68CC7BFB, 0xD90F2788,
        0x12490181, 0x5DE5FFD4, 0xDD7EF86A, 0x76A2E214, 0xB9A40368, 0x925D958F,
        0x4B39FFFA, 0xBA39AEE9, 0xA4FFD30B, 0xFAF7933B, 0x6D498623, 0x193CBCFA,
        0x27627545, 0x825CF47A, 0x61BD8BA0, 0xD11E42D1, 0xCEAD04F4, 0x127EA392,
        0x10428DB7, 0x8272A972, 0x9270C4A8, 0x127DE50B, 0x285BA1C8, 0x3C62F44F,
        0x35C0EAA5, 0xE805D231, 0x428929FB, 0xB4FCDF82, 0x4FB66A53, 0x0E7DC15B,
        0x1F081FAB, 0x108618AE, 0xFCFD086D, 0xF9FF2889, 0x694BCC11, 0x236A5CAE,
        0x12DECA4D, 0x2C3F8CC5, 0xD2D02DFE, 0xF8EF5896, 0xE4CF52DA, 0x95155B67,
        0x494A488C, 0xB9B6A80C, 0x5C8F82BC, 0x89D36B45, 0x3A609437, 0xEC00C9A9,
        0x44715253, 0x0A874B49, 0xD773BC40, 0x7C34671C, 0x02717EF6, 0x4FEB5536,
        0xA2D02FFF, 0xD2BF60C4, 0xD43F03C0, 0x50B4EF6D, 0x07478CD1, 0x006E1888,
        0xA2E53F55, 0xB9E6D4BC, 0xA2048016, 0x97573833, 0xD7207D67, 0xDE0F8F3D,
        0x72F87B33, 0xABCC4F33, 0x7688C55D, 0x7B00A6B0, 0x947B0001, 0x570075D2,
        0xF9BB88F8, 0x8942019E, 0x4264A5FF, 0x856302E0, 0x72DBD92B, 0xEE971B69,
        0x6EA22FDE, 0x5F08AE2B, 0xAF7A616D, 0xE5C98767, 0xCF1FEBD2, 0x61EFC8C2,
        0xF1AC2571, 0xCC8239C2, 0x67214CB8, 0xB1E583D1, 0xB7DC3E62, 0x7F10BDCE,
        0xF90A5C38, 0x0FF0443D, 0x606E6DC6, 0x60543A49, 0x5727C148, 0x2BE98A1D,
        0x8AB41738, 0x20E1BE24, 0xAF96DA0F, 0x68458425, 0x99833BE5, 0x600D457D,
        0x282F9350, 0x8334B362, 0xD91D1120, 0x2B6D8DA0, 0x642B1E31, 0x9C305A00,
        0x52BCE688, 0x1B03588A, 0xF7BAEFD5, 0x4142ED9C, 0xA4315C11, 0x83323EC5,
        0xDFEF4636, 0xA133C501, 0xE9D3531C, 0xEE353783,
    },
    {  // S4
        0x9DB30420, 0x1FB6E9DE, 0xA7BE7BEF, 0xD273A298, 0x4A4F7BDB, 0x64AD8C57,
        0x85510443, 0xFA020ED1, 0x7E287AFF, 0xE60FB663, 0x095F35A1, 0x79EBF120,
        0xFD059D43, 0x6497B7B1, 0xF3641F63, 0x241E4ADF, 0x28147F5F, 0x4FA2B8CD,
        0xC9430040, 0x0CC32220, 0xFDD30B30, 0xC0A5374F, 0x1D2D00D9, 0x24147B15,
        0xEE4D111A, 0x0FCA5167, 0x71FF904C, 0x2D195FFE, 0x1A05645F, 0x0C13FEFE,
        0x081B08CA, 0x05170121, 0x80530100, 0xE83E5EFE, 0xAC9AF4F8, 0x7FE72701,
        0xD2B8EE5F, 0x06DF4261, 0xBB9E9B8A, 0x7293EA25, 0xCE84FFDF, 0xF5718801,
        0x3DD64B04, 0xA26F263B, 0x7ED48400, 0x547EEBE6, 0x446D4CA0, 0x6CF3D6F5,
        0x2649ABDF, 0xAEA0C7F5, 0x36338CC1, 0x503F7E93, 0xD3772061, 0x11B638E1,
        0x72500E03, 0xF80EB2BB, 0xABE0502E, 0xEC8D77DE, 0x57971E81, 0xE14F6746,
        0xC9335400, 0x6920318F, 0x081DBB99, 0xFFC304A5, 0x4D351805, 0x7F3D5CE3,
        0xA6C866C6, 0x5D5BCCA9, 0xDAEC6FEA, 0x9F926F91, 0x9F46222F, 0x3991467D,
        0xA5BF6D8E, 0x1143C44F, 0x43958302, 0xD0214EEB, 0x022083B8, 0x3FB6180C,
        0x18F8931E, 0x281658E6, 0x26486E3E, 0x8BD78A70, 0x7477E4C1, 0xB506E07C,
        0xF32D0A25, 0x79098B02, 0xE4EABB81, 0x28123B23, 0x69DEAD38, 0x1574CA16,
        0xDF871B62, 0x211C40B7, 0xA51A9EF9, 0x0014377B, 0x041E8AC8, 0x09114003,
        0xBD59E4D2, 0xE3D156D5, 0x4FE876D5, 0x2F91A340, 0x557BE8DE, 0x00EAE4A7,
        0x0CE5C2EC, 0x4DB4BBA6, 0xE756BDFF, 0xDD3369AC, 0xEC17B035, 0x06572327,
        0x99AFC8B0, 0x56C8C391, 0x6B65811C, 0x5E146119, 0x6E85CB75, 0xBE07C002,
        0xC2325577, 0x893FF4EC, 0x5BBFC92D, 0xD0EC3B25, 0xB7801AB7, 0x8D6D3B24,
        0x20C763EF, 0xC366A5FC, 0x9C382880, 0x0ACE3205, 0xAAC9548A, 0xECA1D7C7,
        0x041AFA32, 0x1D16625A, 0x6701902C, 0x9B757A54, 0x31D477F7, 0x9126B031,
        0x36CC6FDB, 0xC70B8B46, 0xD9E66A48, 0x56E55A79, 0x026A4CEB, 0x52437EFF,
        0x2F8F76B4, 0x0DF980A5, 0x8674CDE3, 0xEDDA04EB, 0x17A9BE04, 0x2C18F4DF,
        0xB7747F9D, 0xAB2AF7B4, 0xEFC34D20, 0x2E096B7C, 0x1741A254, 0xE5B6A035,
        0x213D42F6, 0x2C1C7C26, 0x61C2F50F, 0x6552DAF9, 0xD2C231F8, 0x25130F69,
        0xD8167FA2, 0x0418F2C8, 0x001A96A6, 0x0D1526AB, 0x63315C21, 0x5E0A72EC,
        0x49BAFEFD, 0x187908D9, 0x8D0DBD86, 0x311170A7, 0x3E9B640C, 0xCC3E10D7,
        0xD5CAD3B6, 0x0CAEC388, 0xF73001E1, 0x6C728AFF, 0x71EAE2A1, 0x1F9AF36E,
        0xCFCBD12F, 0xC1DE8417, 0xAC07BE6B, 0xCB44A1D8, 0x8B9B0F56, 0x013988C3,
        0xB1C52FCA, 0xB4BE31CD, 0xD8782806, 0x12A3A4E2, 0x6F7DE532, 0x58FD7EB6,
        0xD01EE900, 0x24ADFFC2, 0xF4990FC5, 0x9711AAC5, 0x001D7B95, 0x82E5E7D2,
        0x109873F6, 0x00613096, 0xC32D9521, 0xADA121FF, 0x29908415, 0x7FBB977F,
        0xAF9EB3DB, 0x29C9ED2A, 0x5CE2A465, 0xA730F32C, 0xD0AA3FE8, 0x8A5CC091,
        0xD49E2CE7, 0x0CE454A9, 0xD60ACD86, 0x015F1919, 0x77079103, 0xDEA03AF6,
        0x78A8565E, 0xDEE356DF, 0x21F05CBE, 0x8B75E387, 0xB3C50651, 0xB8A5C3EF,
        0xD8EEB6D2, 0xE523BE77, 0xC2154529, 0x2F69EFDF, 0xAFE67AFB, 0xF470C4B2,
        0xF3E0EB5B, 0xD6CC9876, 0x39E4460C, 0x1FDA8538, 0x1987832F, 0xCA007367,
        0xA99144F8, 0x296B299E, 0x492FC295, 0x9266BEAB, 0xB5676E69, 0x9BD3DDDA,
        0xDF7E052F, 0xDB25701C, 0x1B5E51EE, 0xF65324E6, 0x6AFCE36C, 0x0316CC04,
        0x8644213E, 0xB7DC59D0, 0x7965291F, 0xCCD6FD43, 0x41823979, 0x932BCDF6,
        0xB657C34D, 0x4EDFD282, 0x7AE5290C, 0x3CB9536B, 0x851E20FE, 0x9833557E,
        0x13ECF0B0, 0xD3FFB372, 0x3F85C5C1, 0x0AEF7ED2,
    },
};

// Inlining is forced so that the lane count and the key offsets become constants inside each
// caller and the small per-lane loops can be flattened.
#define CAST_INLINE inline __attribute__((always_inline))

// Round functions (RFC 2612 f1, f2, f3), each returning t xor f(d). The table terms are grouped
// (addition modulo 2^32 is associative) so that few operations follow the table loads on the data
// path; `apart` keeps the compiler from folding the groups back into one serial chain.
template <typename T>
CAST_INLINE T apart(T v) {
    // The empty asm emits no instruction. It only tells the compiler that v may have changed, so v
    // must be computed as a value of its own before it is used.
    asm("" : "+r"(v));
    return v;
}

CAST_INLINE std::uint32_t f1(std::uint32_t d, std::uint32_t r, std::uint32_t m) {
    // The rotation must lie in 0 to 31 to give the cipher's result on every path; fromKey masks
    // both its own tr values and the finished Kr words with 31.
    const std::uint32_t i = std::rotl(m + d, static_cast<int>(r));
    // Equals ((S1 ^ S2) - S3) + S4 with the last two terms taken first. With d, r and m all 0
    // every index is 0: 0x30FB40D4 ^ 0x1F201094 = 0x2FDB5040, 0x9DB30420 - 0x8DEFC240 =
    // 0x0FC341E0, and the sum is 0x3F9E9220, the same as in serial order.
    return (S[0][i >> 24] ^ S[1][(i >> 16) & 0xFF]) + apart(S[3][i & 0xFF] - S[2][(i >> 8) & 0xFF]);
}
CAST_INLINE std::uint32_t f2(std::uint32_t d, std::uint32_t r, std::uint32_t m) {
    // The three functions differ in how the masking key joins the data (add, xor, subtract) as
    // well as in how the table words are combined, so both parts must change together if a round
    // is moved or rewritten.
    const std::uint32_t i = std::rotl(m ^ d, static_cast<int>(r));
    // Ib takes one operation more to extract than the other bytes, so S2[Ib] joins last.
    return (apart(S[0][i >> 24] + S[2][(i >> 8) & 0xFF]) - S[1][(i >> 16) & 0xFF]) ^ S[3][i & 0xFF];
}
CAST_INLINE std::uint32_t f3(std::uint32_t d, std::uint32_t r, std::uint32_t m) {
    const std::uint32_t i = std::rotl(m - d, static_cast<int>(r));
    // No regrouping here: the xor stands between the addition and the subtraction, and modular
    // arithmetic cannot be moved across it.
    return ((S[0][i >> 24] + S[1][(i >> 16) & 0xFF]) ^ S[2][(i >> 8) & 0xFF]) - S[3][i & 0xFF];
}

// Quad-rounds over N independent blocks (w[l] = A, B, C, D of block l); interleaving blocks lets
// the table loads of one block overlap the others' where chaining allows it (CBC deciphering).
template <int N>
struct Lanes {
    // One array per word position rather than one record per block, so that a round step is a
    // plain loop over the same word of N blocks. The blocks never mix; lane l depends only on
    // block l and the key.
    std::uint32_t a[N], b[N], c[N], d[N];
};

// Four rounds, each of which xors into one word a value computed from its neighbour. Every step
// reads the word the step before has just changed (C, then B, then A, then D), so the order is
// part of the cipher. Since a step is an xor, repeating it with the same neighbour and key undoes
// it.
template <int N>
CAST_INLINE void quadForward(Lanes<N>& x, const std::uint32_t* kr, const std::uint32_t* km) {
    for (int l = 0; l < N; ++l) x.c[l] ^= f1(x.d[l], kr[0], km[0]);
    for (int l = 0; l < N; ++l) x.b[l] ^= f2(x.c[l], kr[1], km[1]);
    for (int l = 0; l < N; ++l) x.a[l] ^= f3(x.b[l], kr[2], km[2]);
    for (int l = 0; l < N; ++l) x.d[l] ^= f1(x.a[l], kr[3], km[3]);
}

// The steps of quadForward in the opposite order with the same four key pairs. Each function is
// therefore the exact inverse of the other, which is what lets decryptLanes be built from the same
// two.
template <int N>
CAST_INLINE void quadReverse(Lanes<N>& x, const std::uint32_t* kr, const std::uint32_t* km) {
    for (int l = 0; l < N; ++l) x.d[l] ^= f1(x.a[l], kr[3], km[3]);
    for (int l = 0; l < N; ++l) x.a[l] ^= f3(x.b[l], kr[2], km[2]);
    for (int l = 0; l < N; ++l) x.b[l] ^= f2(x.c[l], kr[1], km[1]);
    for (int l = 0; l < N; ++l) x.c[l] ^= f1(x.d[l], kr[0], km[0]);
}

// Runs 12 quad-rounds, 48 rounds in all. Quad-round q uses the key words 4q to 4q + 3, so q = 6,
// the first reverse one, reads Kr[24] to Kr[27] and the same entries of Km.
template <int N>
CAST_INLINE void encryptLanes(const Cast256KeySchedule& ks, Lanes<N>& x) {
    const std::uint32_t* kr = ks.Kr.data();
    const std::uint32_t* km = ks.Km.data();
#pragma GCC unroll 6
    for (int q = 0; q < 6; ++q) quadForward(x, kr + 4 * q, km + 4 * q);
#pragma GCC unroll 6
    for (int q = 6; q < 12; ++q) quadReverse(x, kr + 4 * q, km + 4 * q);
}

// Walks the key groups from 11 down to 0. The first half calls quadForward because it has to undo
// the quadReverse calls that ended the enciphering; the second half undoes the forward ones in
// turn.
template <int N>
CAST_INLINE void decryptLanes(const Cast256KeySchedule& ks, Lanes<N>& x) {
    const std::uint32_t* kr = ks.Kr.data();
    const std::uint32_t* km = ks.Km.data();
#pragma GCC unroll 6
    for (int q = 11; q >= 6; --q) quadForward(x, kr + 4 * q, km + 4 * q);
#pragma GCC unroll 6
    for (int q = 5; q >= 0; --q) quadReverse(x, kr + 4 * q, km + 4 * q);
}

// Reads 16 x N bytes from p as big-endian words, whatever the byte order of the machine. In a
// Lanes<4>, c[2] comes from the bytes 40 to 43: block 2 starts at 32 and its third word 8 bytes
// later.
template <int N>
CAST_INLINE void loadLanes(Lanes<N>& x, const std::uint8_t* p) {
    for (int l = 0; l < N; ++l, p += 16) {
        x.a[l] = common::getBE32(p);
        x.b[l] = common::getBE32(p + 4);
        x.c[l] = common::getBE32(p + 8);
        x.d[l] = common::getBE32(p + 12);
    }
}

template <int N>
CAST_INLINE void storeLanes(const Lanes<N>& x, std::uint8_t* p) {
    for (int l = 0; l < N; ++l, p += 16) {
        common::putBE32(p, x.a[l]);
        common::putBE32(p + 4, x.b[l]);
        common::putBE32(p + 8, x.c[l]);
        common::putBE32(p + 12, x.d[l]);
    }
}

// Final partial block of CBC: cv := E(cv); out[i] := in[i] xor cv[i].
void cbcTail(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in,
             std::uint8_t* out, std::size_t r) {
    // Encrypting cv in place turns it into a key stream, which is why the same routine serves
    // enciphering and deciphering and why deciphering a tail needs the encrypt direction. For 20
    // bytes, the first 16 go through CBC and the last 4 are xored with the first 4 bytes of E(cv).
    cast256EncryptBlock(ks, cv, cv);
    for (std::size_t i = 0; i < r; ++i) out[i] = in[i] ^ cv[i];
}

// Every cipher block is known in advance, so CBC deciphering can work on several blocks at once,
// which enciphering cannot. This version takes four at a time, then single blocks, then the
// partial tail. It is also the last stage of the faster versions, so it must accept any length,
// including 0, where cv comes back unchanged.
void cbcDecryptPortable(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t len) {
    constexpr int N = 4;
    std::size_t n = len / 16;
    // The previous cipher block, kept as words: at first the caller's cv, later the last block of
    // the pass before.
    std::uint32_t pa = common::getBE32(cv), pb = common::getBE32(cv + 4), pc = common::getBE32(cv + 8),
                  pd = common::getBE32(cv + 12);
    for (; n >= N; n -= N, in += 16 * N, out += 16 * N) {
        Lanes<N> c, x;
        loadLanes(c, in);
        // c keeps the cipher words while x is deciphered. They are needed for the xor with the
        // following block, and having them in c allows out to be the same buffer as in, because
        // storeLanes then overwrites nothing that is still to be read.
        x = c;
        decryptLanes(ks, x);
        // Lane 0 chains to the block before this pass; the other lanes chain to their neighbour
        // within c.
        x.a[0] ^= pa; x.b[0] ^= pb; x.c[0] ^= pc; x.d[0] ^= pd;
        for (int l = 1; l < N; ++l) {
            x.a[l] ^= c.a[l - 1]; x.b[l] ^= c.b[l - 1]; x.c[l] ^= c.c[l - 1]; x.d[l] ^= c.d[l - 1];
        }
        // Taken from the cipher words, not from x, and only after lane 0 has used the old values.
        // Taken earlier, the first block of the pass would be xored with the wrong block.
        pa = c.a[N - 1]; pb = c.b[N - 1]; pc = c.c[N - 1]; pd = c.d[N - 1];
        storeLanes(x, out);
    }
    // The 1 to 3 full blocks left over, by the same steps with a single lane.
    for (; n > 0; --n, in += 16, out += 16) {
        Lanes<1> c, x;
        loadLanes(c, in);
        x = c;
        decryptLanes(ks, x);
        x.a[0] ^= pa; x.b[0] ^= pb; x.c[0] ^= pc; x.d[0] ^= pd;
        pa = c.a[0]; pb = c.b[0]; pc = c.c[0]; pd = c.d[0];
        storeLanes(x, out);
    }
    // cv must hold the last cipher block before the tail is handled, since cbcTail encrypts
    // exactly that value. With fewer than 16 bytes in all, this writes the incoming cv back and
    // the tail is keyed by it.
    common::putBE32(cv, pa); common::putBE32(cv + 4, pb); common::putBE32(cv + 8, pc); common::putBE32(cv + 12, pd);
    if (const std::size_t r = len % 16; r != 0) cbcTail(ks, cv, in, out, r);
}

#ifdef QUINDRELL_CAST256_X86
// x86-64 rounds for CBC deciphering (BMI1 for bextr). The compiler's own code for a round carries a
// handful of needless moves, and with more than four blocks side by side it spills and reloads
// whole blocks; both make it stall on instruction throughput. Here a round is the dozen
// instructions it needs: the masking key joined to the input word (read from memory) and the
// rotation by cl (both keys shared by all blocks), the four index bytes (low and high byte by
// movzx, bits 16-23 by bextr, the top byte by a shift), four table loads folded into the three
// combining operations, and the target word XORed in memory. Block words stay in memory on
// purpose: those loads and stores cost less than the register shuffles of keeping seven blocks in
// registers, and seven blocks in flight hide the round's latency.
constexpr int kX86Lanes = 7;

// JOIN is the operation that joins the masking key to the input word, COMBINE the three that join
// the S-box words.
#define CAST_X86_ROUND(JOIN, COMBINE)                                                                  \
    asm("mov %k[km], %k[t]\n\t" JOIN " %[y], %k[t]\n\t"                                                \
        "rol %%cl, %k[t]\n\t"                                                                          \
        "movzbl %b[t], %k[id]\n\t"                                                                     \
        "movzbl %h[t], %k[ic]\n\t"                                                                     \
        "bextr %k[ctl], %k[t], %k[ib]\n\t"                                                             \
        "shr $24, %k[t]\n\t"                                                                           \
        "mov (%[s],%[t],4), %k[o]\n\t" COMBINE "xor %k[o], %[x]\n\t"                                   \
        : [x] "+m"(x), [t] "=&Q"(t), [ib] "=&r"(ib), [ic] "=&R"(ic), [id] "=&r"(id), [o] "=&r"(o)     \
        : [y] "m"(y), [km] "r"(km), "c"(kr), [s] "r"(&S[0][0]), [ctl] "r"(0x0810u), "m"(S))

// x ^= f_F(y) with the masking key km and the rotation kr (RFC 2612 f1, f2, f3).
template <int F>
CAST_INLINE void x86Round(std::uint32_t& x, const std::uint32_t& y, std::uint32_t km, std::uint32_t kr) {
    // Scratch registers are 64 bits wide because they serve as address indices. The instructions
    // write their 32-bit halves, which clears the upper halves on x86-64, so no explicit extension
    // is needed. The table offsets 1024, 2048 and 3072 in the combining steps are S[1], S[2] and
    // S[3], each table being 256 words of 4 bytes; moving or resizing the tables breaks them.
    std::uint64_t t, ib, ic, id, o;
    if constexpr (F == 1)
        CAST_X86_ROUND("add",
                       "xor 1024(%[s],%[ib],4), %k[o]\n\t"
                       "sub 2048(%[s],%[ic],4), %k[o]\n\t"
                       "add 3072(%[s],%[id],4), %k[o]\n\t");
    else if constexpr (F == 2)
        CAST_X86_ROUND("xor",
                       "sub 1024(%[s],%[ib],4), %k[o]\n\t"
                       "add 2048(%[s],%[ic],4), %k[o]\n\t"
                       "xor 3072(%[s],%[id],4), %k[o]\n\t");
    else
        CAST_X86_ROUND("sub",
                       "add 1024(%[s],%[ib],4), %k[o]\n\t"
                       "xor 2048(%[s],%[ic],4), %k[o]\n\t"
                       "sub 3072(%[s],%[id],4), %k[o]\n\t");
}
#undef CAST_X86_ROUND

// One round over every block: the key words are read once for all of them.
template <int F, int N>
CAST_INLINE void x86Step(std::uint32_t (&x)[N], const std::uint32_t (&y)[N], const Cast256KeySchedule& ks, int i) {
    const std::uint32_t km = ks.Km[i], kr = ks.Kr[i];
    for (int l = 0; l < N; ++l) x86Round<F>(x[l], y[l], km, kr);
}

// The quad-rounds stay a loop: unrolled, the 48 rounds of seven blocks are about 17 KiB of code,
// more than the decoded-instruction cache holds, and their speed then swings by a third with where
// the linker happens to place them.
template <int N>
CAST_INLINE void x86DecryptLanes(const Cast256KeySchedule& ks, Lanes<N>& x) {
#pragma GCC unroll 1
    for (int q = 11; q >= 6; --q) {  // forward quad-rounds
        // The same step order as quadForward, with one step completed for all blocks before the
        // next begins. x.b needs the new x.c, x.a the new x.b and x.d the new x.a.
        x86Step<1>(x.c, x.d, ks, 4 * q);
        x86Step<2>(x.b, x.c, ks, 4 * q + 1);
        x86Step<3>(x.a, x.b, ks, 4 * q + 2);
        x86Step<1>(x.d, x.a, ks, 4 * q + 3);
    }
#pragma GCC unroll 1
    for (int q = 5; q >= 0; --q) {  // reverse quad-rounds
        // Key indices now fall from 4q + 3 to 4q, as in quadReverse; the very last round of all
        // uses entry 0, the first one used in enciphering.
        x86Step<1>(x.d, x.a, ks, 4 * q + 3);
        x86Step<3>(x.a, x.b, ks, 4 * q + 2);
        x86Step<2>(x.b, x.c, ks, 4 * q + 1);
        x86Step<1>(x.c, x.d, ks, 4 * q);
    }
}

// Deciphers passes of seven blocks (112 bytes) and leaves the remainder to cbcDecryptPortable. It
// may be called only where x86CbcAvailable is true. in and out may be the same buffer.
void cbcDecryptX86(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t len) {
    constexpr int N = kX86Lanes;
    std::size_t n = len / 16;
    // Two buffers are needed: prev is still read for block 0 at the end of a pass, after the last
    // cipher block, which becomes the next prev, may already have been overwritten in place. So
    // that block is put aside in next first.
    std::uint8_t prev[16], next[16];
    std::memcpy(prev, cv, 16);
    for (; n >= N; n -= N, in += 16 * N, out += 16 * N) {
        Lanes<N> x;
        loadLanes(x, in);
        x86DecryptLanes(ks, x);
        // Plain block l is D(C[l]) xor C[l-1]; C[l-1] is read before block l-1 is written, so
        // deciphering in place works.
        std::memcpy(next, in + 16 * (N - 1), 16);
        // Runs from the last block to the first. Writing plain block l covers cipher block l,
        // which only block l + 1 needed for its xor, and that one is already done. An ascending
        // loop would destroy C[l] before block l + 1 reads it.
        for (int l = N - 1; l >= 0; --l) {
            const std::uint8_t* p = l == 0 ? prev : in + 16 * (l - 1);
            const std::uint32_t a = x.a[l] ^ common::getBE32(p), b = x.b[l] ^ common::getBE32(p + 4),
                                c = x.c[l] ^ common::getBE32(p + 8), d = x.d[l] ^ common::getBE32(p + 12);
            std::uint8_t* o = out + 16 * l;
            common::putBE32(o, a); common::putBE32(o + 4, b); common::putBE32(o + 8, c); common::putBE32(o + 12, d);
        }
        std::memcpy(prev, next, 16);
    }
    // Hands the chain over through cv, which the portable code reads first and writes last. For
    // 250 bytes, 15 full blocks, two passes take 14 and leave n = 1, so the call below gets 250 -
    // 14 x 16 = 26 bytes: one block and a tail of 10.
    std::memcpy(cv, prev, 16);
    // Fewer blocks than one pass, and the partial final block.
    cbcDecryptPortable(ks, cv, in, out, len - (len / 16 - n) * 16);
}

// AVX-512 rounds for CBC deciphering: sixteen blocks side by side, one in each 32-bit lane of a
// vector per block word, the S-box words fetched by gathers and the rotations by vprolvd.
#define CAST_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline
// GCC 12's AVX-512 headers start many results from a deliberately undefined vector, which its
// -Wmaybe-uninitialized then reports in every function that inlines them.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// The 32-bit words at `base` + 4 x index.
CAST_AVX512 __m512i avx512Gather(__m512i index, const void* base) { return _mm512_i32gather_epi32(index, base, 4); }

// The round function chosen by F for sixteen words at once, all with the same key pair. It returns
// the value only; avx512Step does the xor into the target word.
template <int F>
CAST_AVX512 __m512i avx512F(__m512i y, std::uint32_t km, std::uint32_t kr) {
    const __m512i k = _mm512_set1_epi32(static_cast<int>(km));
    // For F = 3 the key comes first: the function needs km - y, and y - km would give a different
    // index word.
    __m512i i = F == 1 ? _mm512_add_epi32(k, y) : F == 2 ? _mm512_xor_si512(k, y) : _mm512_sub_epi32(k, y);
    i = _mm512_rolv_epi32(i, _mm512_set1_epi32(static_cast<int>(kr & 31)));
    const __m512i byte = _mm512_set1_epi32(0xFF);
    // Each gather fetches sixteen independent table words. The indices are cut to 8 bits by the
    // shift or the mask, so they stay within the 256 entries of their table.
    const __m512i s0 = avx512Gather(_mm512_srli_epi32(i, 24), S[0]);
    const __m512i s1 = avx512Gather(_mm512_and_si512(_mm512_srli_epi32(i, 16), byte), S[1]);
    const __m512i s2 = avx512Gather(_mm512_and_si512(_mm512_srli_epi32(i, 8), byte), S[2]);
    const __m512i s3 = avx512Gather(_mm512_and_si512(i, byte), S[3]);
    // Written in the serial order of the definition; the result equals the regrouped form used by
    // the scalar f1 and f2, since addition modulo 2^32 can be reordered.
    if constexpr (F == 1) return _mm512_add_epi32(_mm512_sub_epi32(_mm512_xor_si512(s0, s1), s2), s3);
    else if constexpr (F == 2) return _mm512_xor_si512(_mm512_add_epi32(_mm512_sub_epi32(s0, s1), s2), s3);
    else return _mm512_sub_epi32(_mm512_xor_si512(_mm512_add_epi32(s0, s1), s2), s3);
}

// Word j of sixteen blocks of 16 bytes at p, big-endian.
CAST_AVX512 __m512i avx512Words(const std::uint8_t* p, __m512i lanes, __m512i swap, int j) {
    // The indices count dwords from p: for j = 2, block 5 has index 4 x 5 + 2 = 22, byte offset
    // 88, its third word. The shuffle then reverses the bytes inside each dword, as the gather
    // loads them little-endian.
    return _mm512_shuffle_epi8(avx512Gather(_mm512_add_epi32(lanes, _mm512_set1_epi32(j)), p), swap);
}

template <int F>
CAST_AVX512 void avx512Step(__m512i& x, __m512i y, const Cast256KeySchedule& ks, int i) {
    // y arrives by value, so the function sees the neighbour word as it was when the step began.
    x = _mm512_xor_si512(x, avx512F<F>(y, ks.Km[i], ks.Kr[i]));
}

// Sixteen blocks in each of G groups, the groups' rounds interleaved so that one group's gathers
// wait while the other's are issued.
template <int G>
struct Avx512Lanes {
    // Lane l of a[g] is the first word of block 16g + l of the pass; lane 5 of a[2] belongs to
    // block 37. The chaining code relies on this order, as lane 15 of one group precedes lane 0 of
    // the next.
    __m512i a[G], b[G], c[G], d[G];
};

template <int F, int G>
CAST_AVX512 void avx512Steps(__m512i (&x)[G], const __m512i (&y)[G], const Cast256KeySchedule& ks, int i) {
    for (int g = 0; g < G; ++g) avx512Step<F>(x[g], y[g], ks, i);
}

// The same 48 rounds, in the same order and with the same key indices, as x86DecryptLanes. A
// change to the order in one of them has to be made in the other and in decryptLanes too, or the
// results would depend on the processor.
template <int G>
CAST_AVX512 void avx512DecryptLanes(const Cast256KeySchedule& ks, Avx512Lanes<G>& x) {
#pragma GCC unroll 1
    for (int q = 11; q >= 6; --q) {
        avx512Steps<1>(x.c, x.d, ks, 4 * q);
        avx512Steps<2>(x.b, x.c, ks, 4 * q + 1);
        avx512Steps<3>(x.a, x.b, ks, 4 * q + 2);
        avx512Steps<1>(x.d, x.a, ks, 4 * q + 3);
    }
#pragma GCC unroll 1
    for (int q = 5; q >= 0; --q) {
        avx512Steps<1>(x.d, x.a, ks, 4 * q + 3);
        avx512Steps<3>(x.a, x.b, ks, 4 * q + 2);
        avx512Steps<2>(x.b, x.c, ks, 4 * q + 1);
        avx512Steps<1>(x.c, x.d, ks, 4 * q);
    }
}

// Deciphers passes of 48 blocks and leaves the rest to cbcDecryptX86. The target attribute lets
// just this function use AVX-512, so the program still starts on other processors, but calling it
// there would fail; avx512CbcAvailable must have said yes first.
__attribute__((target("avx512f,avx512bw"))) void cbcDecryptAvx512(const Cast256KeySchedule& ks, std::uint8_t* cv,
                                                                   const std::uint8_t* in, std::uint8_t* out,
                                                                   std::size_t len) {
    constexpr int G = 3;
    std::size_t n = len / 16;
    // Word j of sixteen blocks: dwords 4l + j of their 256 bytes; big-endian words.
    const __m512i lanes = _mm512_set_epi32(60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
    // Reverses the bytes within each dword: the bytes 01 02 03 04 load as 0x04030201 and become
    // 0x01020304. Applied twice it restores the input, so the same constant serves loading and
    // storing.
    const __m512i swap = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    const __m512i one = _mm512_set1_epi32(1);
    // The previous cipher block's words, in lane 15.
    __m512i pa = _mm512_set1_epi32(static_cast<int>(common::getBE32(cv))),
            pb = _mm512_set1_epi32(static_cast<int>(common::getBE32(cv + 4))),
            pc = _mm512_set1_epi32(static_cast<int>(common::getBE32(cv + 8))),
            pd = _mm512_set1_epi32(static_cast<int>(common::getBE32(cv + 12)));
    // One pass covers 3 x 256 = 768 bytes. For 1000 bytes, 62 full blocks, a single pass leaves n
    // = 14, and the x86 code gets 1000 - 768 = 232 bytes: two passes of seven blocks, and a tail
    // of 8 bytes that it passes on.
    for (; n >= 16 * G; n -= 16 * G, in += 256 * G, out += 256 * G) {
        Avx512Lanes<G> c, x;
        for (int g = 0; g < G; ++g) {
            c.a[g] = avx512Words(in + 256 * g, lanes, swap, 0);
            c.b[g] = avx512Words(in + 256 * g, lanes, swap, 1);
            c.c[g] = avx512Words(in + 256 * g, lanes, swap, 2);
            c.d[g] = avx512Words(in + 256 * g, lanes, swap, 3);
        }
        // The whole pass is now held in c. It supplies the chaining words after x has been
        // deciphered, and it makes deciphering in place possible, since nothing is read from in
        // after the first store.
        x = c;
        avx512DecryptLanes(ks, x);
        // Plain block l is D(C[l]) xor C[l - 1].
        for (int g = 0; g < G; ++g) {
            // Joins the two vectors and drops the lowest 15 lanes: lane 0 becomes lane 15 of pa,
            // the block before this group, and lanes 1 to 15 become lanes 0 to 14 of c.a[g]. Each
            // block thus meets the cipher block before it.
            x.a[g] = _mm512_xor_si512(x.a[g], _mm512_alignr_epi32(c.a[g], pa, 15));
            x.b[g] = _mm512_xor_si512(x.b[g], _mm512_alignr_epi32(c.b[g], pb, 15));
            x.c[g] = _mm512_xor_si512(x.c[g], _mm512_alignr_epi32(c.c[g], pc, 15));
            x.d[g] = _mm512_xor_si512(x.d[g], _mm512_alignr_epi32(c.d[g], pd, 15));
            // Moves the chain on to the next group, or to the next pass after the last one. It has
            // to follow the four xors above, which still need the older block.
            pa = c.a[g], pb = c.b[g], pc = c.c[g], pd = c.d[g];
            __m512i at = lanes;
            std::uint8_t* o = out + 256 * g;
            // Puts the first words of sixteen blocks back to dwords 0, 4, 8 and so on of the 256
            // bytes. Each of the three scatters that follow shifts the indices by one dword, so
            // together they fill the gaps and every output byte is written once.
            _mm512_i32scatter_epi32(o, at, _mm512_shuffle_epi8(x.a[g], swap), 4);
            _mm512_i32scatter_epi32(o, at = _mm512_add_epi32(at, one), _mm512_shuffle_epi8(x.b[g], swap), 4);
            _mm512_i32scatter_epi32(o, at = _mm512_add_epi32(at, one), _mm512_shuffle_epi8(x.c[g], swap), 4);
            _mm512_i32scatter_epi32(o, _mm512_add_epi32(at, one), _mm512_shuffle_epi8(x.d[g], swap), 4);
        }
    }
    // Lane 15 is dword 3 of the top 128-bit quarter, which is quarter 3. It holds the last cipher
    // block's word, or the caller's cv when no pass ran, because the starting vectors carry that
    // word in every lane.
    common::putBE32(cv, static_cast<std::uint32_t>(_mm_extract_epi32(_mm512_extracti32x4_epi32(pa, 3), 3)));
    common::putBE32(cv + 4, static_cast<std::uint32_t>(_mm_extract_epi32(_mm512_extracti32x4_epi32(pb, 3), 3)));
    common::putBE32(cv + 8, static_cast<std::uint32_t>(_mm_extract_epi32(_mm512_extracti32x4_epi32(pc, 3), 3)));
    common::putBE32(cv + 12, static_cast<std::uint32_t>(_mm_extract_epi32(_mm512_extracti32x4_epi32(pd, 3), 3)));
    // Fewer blocks than one pass, and the partial final block.
    cbcDecryptX86(ks, cv, in, out, len - (len / 16 - n) * 16);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef CAST_AVX512

// Tells whether the processor has BMI1, which the bextr in each round needs. The question is asked
// once; later calls return the stored answer, and the first call may come from several threads, as
// C++ guards the initialisation of a local static.
bool x86CbcAvailable() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Feature leaf 7 may be queried only if the processor reports that it exists. Without this
        // test the returned bits could belong to something else.
        if (__get_cpuid_max(0, nullptr) < 7) return false;
        __cpuid_count(7, 0, a, b, c, d);
        return (b & bit_BMI) != 0;
    }();
    return available;
}

// AVX-512 F and BW, with the vector state saved by the system; and what the x86 code needs, since
// it deciphers the blocks left over after the last full pass.
bool avx512CbcAvailable() {
    // All three conditions are required, and the result is kept like the one above. Leaving out
    // the BMI1 test would let a message that is not a multiple of 48 blocks reach bextr unchecked.
    static const bool available =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && x86CbcAvailable();
    return available;
}
#else
// Off x86, both names stand for the portable function, so the dispatch table needs no conditional
// code of its own. The two checks that answer false mark these entries as unavailable.
constexpr auto cbcDecryptX86 = cbcDecryptPortable;
constexpr auto cbcDecryptAvx512 = cbcDecryptPortable;
bool x86CbcAvailable() { return false; }
bool avx512CbcAvailable() { return false; }
#endif

using CbcFn = void (*)(const Cast256KeySchedule&, std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

// The deciphering code in use, best first.
constinit detail::CpuDispatch<CbcFn, 3> g_cbcDecrypt(
    {{{cbcDecryptAvx512, avx512CbcAvailable}, {cbcDecryptX86, x86CbcAvailable}, {cbcDecryptPortable, nullptr}}});
// Entry i names the implementation in entry i of g_cbcDecrypt. The two lists are tied only by
// position, so an entry added or moved in one must be added or moved in the other, or the setter
// and the getter would report the wrong code.
constexpr Cast256Impl kChoices[] = {Cast256Impl::Avx512, Cast256Impl::X86, Cast256Impl::Portable};

}  // namespace

bool cast256X86Available() { return x86CbcAvailable(); }
bool cast256Avx512Available() { return avx512CbcAvailable(); }

// Selects the CBC deciphering code for the whole process, not for one cipher object, since the
// dispatch table is a global. Enciphering and the single-block functions are not affected. Auto
// returns to the automatic choice; for a named implementation the result is the dispatcher's
// answer, and a value outside the list gives false.
bool setCast256DecryptImplementation(Cast256Impl impl) {
    if (impl == Cast256Impl::Auto) {
        g_cbcDecrypt.chooseBest();
        return true;
    }
    for (std::size_t i = 0; i < std::size(kChoices); ++i)
        if (kChoices[i] == impl) return g_cbcDecrypt.choose(i);
    return false;
}

// The dispatcher knows its entries by index only; kChoices turns the index in use back into the
// public name.
Cast256Impl cast256DecryptImplementation() { return kChoices[g_cbcDecrypt.inUse()]; }

// ---------------------------------------------------------------------------------------------
// Key schedule

Cast256KeySchedule Cast256KeySchedule::fromKey(std::span<const std::uint8_t> key, std::uint32_t sizeBits) {
    // Everything is checked before a byte is copied, so a refused key throws with nothing built. A
    // buffer longer than sizeBits / 8 is accepted and its surplus ignored; a shorter one is
    // refused, since the copy below would read past its end. kMaxKeyBits must not exceed the 256
    // bits that buf holds.
    if (sizeBits == 0 || sizeBits % 4 != 0 || sizeBits > kMaxKeyBits || key.size() < sizeBits / 8)
        throw EDCP_cipher(kInvalidKeySize);

    // Starts as zeros because shorter keys are padded on the right: a 128-bit key fills A to D and
    // leaves E to H at 0.
    std::uint8_t buf[32] = {};
    std::memcpy(buf, key.data(), sizeBits / 8);
    std::uint32_t A = common::getBE32(buf), B = common::getBE32(buf + 4), C = common::getBE32(buf + 8),
                  D = common::getBE32(buf + 12);
    std::uint32_t E = common::getBE32(buf + 16), F = common::getBE32(buf + 20), G = common::getBE32(buf + 24),
                  H = common::getBE32(buf + 28);
    std::memset(buf, 0xFF, sizeof buf);

    Cast256KeySchedule ks;
    // The round constants are not stored in a table but continued from octave to octave: 24
    // octaves of 8 draw 192 values of each sequence. cm grows modulo 2^32 and cr modulo 32, so cr
    // runs 19, 4, 21, 6 and on. Resetting either inside the loops would change every key after the
    // first octave.
    std::uint32_t cm = 0x5A827999;
    std::uint32_t cr = 19;
    std::uint32_t tm[8], tr[8];
    for (int i = 0; i < 12; ++i) {
        // Two octaves pass between one set of four key pairs and the next, and the state A to H
        // runs on without being reset, so each set depends on all the octaves before it.
        for (int j = 0; j < 2; ++j) {  // forward octave W(2i), then W(2i+1)
            for (int k = 0; k < 8; ++k) {
                tm[k] = cm;
                cm += 0x6ED9EBA1;
                tr[k] = cr;
                cr = (cr + 17) & 31;
            }
            // One octave goes round all eight words, and each line uses the word changed by the
            // line above. The last line closes the circle by changing H from the new A, and H is
            // where the next octave starts.
            G ^= f1(H, tr[0], tm[0]);
            F ^= f2(G, tr[1], tm[1]);
            E ^= f3(F, tr[2], tm[2]);
            D ^= f1(E, tr[3], tm[3]);
            C ^= f2(D, tr[4], tm[4]);
            B ^= f3(C, tr[5], tm[5]);
            A ^= f1(B, tr[6], tm[6]);
            H ^= f2(A, tr[7], tm[7]);
        }
        // Rotation keys come from the low five bits of A, C, E and G, masking keys from the whole
        // of H, F, D and B, the latter in descending order. The pairing is part of the cipher: A's
        // rotation goes with H's mask.
        ks.Kr[4 * i + 0] = A & 31;
        ks.Kr[4 * i + 1] = C & 31;
        ks.Kr[4 * i + 2] = E & 31;
        ks.Kr[4 * i + 3] = G & 31;
        ks.Km[4 * i + 0] = H;
        ks.Km[4 * i + 1] = F;
        ks.Km[4 * i + 2] = D;
        ks.Km[4 * i + 3] = B;
    }
    A = B = C = D = E = F = G = H = 0xFFFFFFFF;
    // The default IV is the encryption of a block of zeros under this key, so it has to be made
    // after the last Kr and Km entries are set. It is therefore the same each time for the same
    // key.
    ks.DefaultIV.fill(0);
    cast256EncryptBlock(ks, ks.DefaultIV.data(), ks.DefaultIV.data());
    return ks;
}

// Gives each UTF-16 unit as two bytes, low byte first, on any machine: "A" (0x0041) becomes 41 00.
// The full size is reserved up front, so the vector does not reallocate while it is being filled
// with key material.
std::vector<std::uint8_t> Cast256KeySchedule::keyTextBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t u : text) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

// Counts UTF-16 units, not characters, at 16 bits each and capped at kMaxKeyBits. "Key" gives 3 x
// 16 = 48 bits; a text beyond the cap gives the cap.
std::uint32_t Cast256KeySchedule::keyTextBits(std::u16string_view text) {
    const std::size_t units = std::min<std::size_t>(text.size(), kMaxKeyBits / 16);
    return static_cast<std::uint32_t>(units * 16);
}

// Makes a schedule from a text, of which only the units that fit into kMaxKeyBits count; two texts
// that differ after that point give the same key. An empty text yields 0 bits, which fromKey
// refuses by throwing, and the exception is passed on.
Cast256KeySchedule Cast256KeySchedule::fromKeyText(std::u16string_view text) {
    const std::size_t units = std::min<std::size_t>(text.size(), kMaxKeyBits / 16);
    std::vector<std::uint8_t> bytes = keyTextBytes(text.substr(0, units));
    try {
        // keyTextBits applies the same cap to the full text as was applied to bytes, so the size
        // in bits and the number of bytes agree.
        Cast256KeySchedule ks = fromKey(bytes, keyTextBits(text));
        std::fill(bytes.begin(), bytes.end(), 0xFF);
        return ks;
    } catch (...) {
        std::fill(bytes.begin(), bytes.end(), 0xFF);
        throw;
    }
}

// Overwrites the rotation keys, masking keys and default IV with 0xFF bytes. The object itself
// stays alive but no longer holds its key, so it must be assigned a new schedule before it is used
// again.
void Cast256KeySchedule::burn() {
    // Volatile stores so that wiping a schedule about to die is not optimised away.
    auto wipe = [](void* p, std::size_t n) {
        volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) v[i] = 0xFF;
    };
    wipe(Kr.data(), sizeof Kr);
    wipe(Km.data(), sizeof Km);
    wipe(DefaultIV.data(), sizeof DefaultIV);
}

// ---------------------------------------------------------------------------------------------
// Blocks and CBC

void cast256EncryptBlock(const Cast256KeySchedule& ks, const std::uint8_t* in, std::uint8_t* out) {
    // The block is read completely before anything is written, so in and out may be the same
    // address. The default IV in fromKey and cbcTail both depend on that.
    Lanes<1> x;
    loadLanes(x, in);
    encryptLanes(ks, x);
    storeLanes(x, out);
}

// Undoes cast256EncryptBlock with the same schedule, and works in place in the same way. It does
// not go through the dispatch table, which holds CBC code only.
void cast256DecryptBlock(const Cast256KeySchedule& ks, const std::uint8_t* in, std::uint8_t* out) {
    Lanes<1> x;
    loadLanes(x, in);
    decryptLanes(ks, x);
    storeLanes(x, out);
}

// Enciphers len bytes and leaves in cv what the next call needs. A message may be split over
// several calls with the same result as one call, provided each piece but the last is a multiple
// of 16 bytes, since a partial tail changes cv in a different way.
void cast256CbcEncrypt(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t len) {
    Lanes<1> x;
    loadLanes(x, cv);
    const std::size_t n = len / 16;
    for (std::size_t i = 0; i < n; ++i, in += 16, out += 16) {
        // x holds the chaining value when the loop body starts and the cipher block when it ends,
        // which is already the chaining value for the next block. This dependence is why one lane
        // is used here.
        x.a[0] ^= common::getBE32(in);
        x.b[0] ^= common::getBE32(in + 4);
        x.c[0] ^= common::getBE32(in + 8);
        x.d[0] ^= common::getBE32(in + 12);
        encryptLanes(ks, x);
        storeLanes(x, out);
    }
    // Must come before the tail, which encrypts cv. If len is below 16 the loop did not run and
    // this stores the original value again.
    storeLanes(x, cv);
    if (const std::size_t r = len % 16; r != 0) cbcTail(ks, cv, in, out, r);
}

// The counterpart of cast256CbcEncrypt, with the same rule for splitting a message and the same
// final cv. The implementations share this contract, so changing the one in use between two pieces
// does not change the output.
void cast256CbcDecrypt(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t len) {
    g_cbcDecrypt.get()(ks, cv, in, out, len);
}

// Enciphers a whole message in one call, with no state kept between calls. A null iv means the
// schedule's default IV; the chain runs on a local copy, so neither the caller's iv nor the const
// schedule is altered.
void cbcEncrypt(const Cast256KeySchedule& ks, const std::uint8_t* iv, const std::uint8_t* in,
                std::uint8_t* out, std::size_t len) {
    std::uint8_t cv[16];
    std::memcpy(cv, iv != nullptr ? iv : ks.DefaultIV.data(), 16);
    cast256CbcEncrypt(ks, cv, in, out, len);
    std::memset(cv, 0xFF, sizeof cv);
}

// Deciphers what cbcEncrypt produced, given the same iv or null in both calls. A different iv
// spoils only the first block when the message has at least 16 bytes, because later blocks chain
// to cipher text.
void cbcDecrypt(const Cast256KeySchedule& ks, const std::uint8_t* iv, const std::uint8_t* in,
                std::uint8_t* out, std::size_t len) {
    std::uint8_t cv[16];
    std::memcpy(cv, iv != nullptr ? iv : ks.DefaultIV.data(), 16);
    cast256CbcDecrypt(ks, cv, in, out, len);
    std::memset(cv, 0xFF, sizeof cv);
}

// ---------------------------------------------------------------------------------------------
// TDCP_cast256

TDCP_cast256::~TDCP_cast256() {
    // Done here and not left to the base class: once this destructor has finished, ks_ is gone and
    // a call from a base destructor would no longer reach this class's Burn.
    if (fInitialized) Burn();
}

void TDCP_cast256::InitKey(std::span<const std::uint8_t> key, std::uint32_t sizeBits) {
    // fromKey throws before the assignment takes place, so a refused key leaves ks_ as it was. The
    // schedule is all that is set here; IV and fInitialized are not touched.
    ks_ = Cast256KeySchedule::fromKey(key, sizeBits);
}

// Takes over a schedule computed earlier, which saves repeating the key setup for each cipher
// object that uses the same key. The schedule is copied, so the caller may burn its own afterwards
// without harming this object.
void TDCP_cast256::InitFromSchedule(const Cast256KeySchedule& ks, const std::uint8_t* initVector) {
    if (fInitialized) Burn();
    ks_ = ks;
    fInitialized = true;
    // Written before Reset() so that the new value is in place when it runs. A null initVector
    // selects the default IV belonging to the schedule passed in.
    std::memcpy(IV.data(), initVector != nullptr ? initVector : ks.DefaultIV.data(), 16);
    Reset();
}

void TDCP_cast256::Burn() {
    // The round keys are wiped by this class because they are its own member; the base class's
    // Burn then deals with the rest.
    ks_.burn();
    TDCP_blockcipher128::Burn();
}

void TDCP_cast256::EncryptECB(const std::uint8_t* in, std::uint8_t* out) {
    checkInitialized();
    cast256EncryptBlock(ks_, in, out);
}

void TDCP_cast256::DecryptECB(const std::uint8_t* in, std::uint8_t* out) {
    checkInitialized();
    cast256DecryptBlock(ks_, in, out);
}

void TDCP_cast256::EncryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    // CV is passed as the chaining value and comes back advanced, so successive calls continue one
    // chain. The rule of cast256CbcEncrypt applies: only the last piece may have a length that is
    // not a multiple of 16.
    cast256CbcEncrypt(ks_, CV.data(), in, out, size);
}

void TDCP_cast256::DecryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    // Continues from CV just as EncryptCBC does, so the object must stand at the same point of the
    // chain as it did when the text was enciphered.
    cast256CbcDecrypt(ks_, CV.data(), in, out, size);
}

// Enciphers and deciphers one known block for each of three key lengths and compares both results.
// It works on a cipher object of its own, so this object's key and chaining value stay untouched
// even in the middle of a message. The single-block functions are exercised, not the CBC versions.
bool TDCP_cast256::SelfTest() const {
    struct Vector {
        std::uint8_t key[32];
        std::uint32_t bits;
        std::uint8_t plain[16];
        std::uint8_t cipher[16];
    };
    static constexpr Vector kVectors[3] = {
        {{0x23, 0x42, 0xBB, 0x9E, 0xFA, 0x38, 0x54, 0x2C, 0x0A, 0xF7, 0x56, 0x47, 0xF2, 0x9F, 0x61, 0x5D},
         128,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x9B, 0x28, 0x07},
         {0x96, 0x3A, 0x8A, 0x50, 0xCE, 0xB5, 0x4D, 0x08, 0xE0, 0xDE, 0xE0, 0xF1, 0xD0, 0x41, 0x3D, 0xCF}},
        {{0x23, 0x42, 0xBB, 0x9E, 0xFA, 0x38, 0x54, 0x2C, 0xBE, 0xD0, 0xAC, 0x83, 0x94, 0x0A, 0xC2, 0x98,
          0xBA, 0xC7, 0x7A, 0x77, 0x17, 0x94, 0x28, 0x63},
         192,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0x25, 0x5A, 0xFF},
         {0x2B, 0xC1, 0x92, 0x9F, 0x30, 0x13, 0x47, 0xA9, 0x9D, 0x3F, 0x3E, 0x45, 0xAD, 0x34, 0x01, 0xE8}},
        {{0x23, 0x42, 0xBB, 0x9E, 0xFA, 0x38, 0x54, 0x2C, 0xBE, 0xD0, 0xAC, 0x83, 0x94, 0x0A, 0xC2, 0x98,
          0x8D, 0x7C, 0x47, 0xCE, 0x26, 0x49, 0x08, 0x46, 0x1C, 0xC1, 0xB5, 0x13, 0x7A, 0xE6, 0xB6, 0x04},
         256,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC5, 0xFC, 0xEB, 0x19},
         {0x1E, 0x2E, 0xBC, 0x6C, 0x9F, 0x2E, 0x43, 0x8E, 0x1D, 0x90, 0xD9, 0xB9, 0xC6, 0x85, 0x32, 0x86}},
    };
    TDCP_cast256 cipher;
    bool ok = true;
    for (const Vector& v : kVectors) {
        std::uint8_t block[16];
        // Only bits / 8 bytes of the array are passed: 16, 24 and 32 for the three vectors. The
        // unused end of a shorter key is not part of the span.
        cipher.Init(std::span<const std::uint8_t>(v.key, v.bits / 8), v.bits, nullptr);
        cipher.EncryptECB(v.plain, block);
        ok = ok && std::memcmp(block, v.cipher, 16) == 0;
        // Deciphers in place, using the block just produced, so a wrong cipher text makes this
        // comparison fail as well. ok never returns to true once a comparison has failed, though
        // the remaining vectors still run.
        cipher.DecryptECB(block, block);
        ok = ok && std::memcmp(block, v.plain, 16) == 0;
        cipher.Burn();
    }
    return ok;
}

}  // namespace quindrell::crypto
