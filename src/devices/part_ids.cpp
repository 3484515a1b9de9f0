// The part identification numbers, by NXP user manual. Parts whose manual gives no number
// (LPC4072, LPC1102LVUK, the LPC11A, LPC5410x, LPC5411x, LPC51U68, LPC54018 parts, EM773/783,
// NHS31xx, MFA100, ASC31xx) are not listed: a host names them.
#include "devices/part_ids.h"

#include <string_view>

#include "devices/catalogue.h"

namespace korrin {

namespace {

// The LPC18xx/43xx rows are the first identification word; "J" reads their second word, which
// tells flash sizes apart, without keeping it, so those numbers name groups.
constexpr part_id_row rows[] = {
    // UM10360 LPC176x/5x, table "LPC17xx part identification numbers".
    {0x26113F37, "LPC1769", "UM10360"},
    {0x26013F37, "LPC1768", "UM10360"},
    {0x26012837, "LPC1767", "UM10360"},
    {0x26013F33, "LPC1766", "UM10360"},
    {0x26013733, "LPC1765", "UM10360"},
    {0x26011922, "LPC1764", "UM10360"},
    {0x26012033, "LPC1763", "UM10360"},
    {0x25113737, "LPC1759", "UM10360"},
    {0x25013F37, "LPC1758", "UM10360"},
    {0x25011723, "LPC1756", "UM10360"},
    {0x25011722, "LPC1754", "UM10360"},
    {0x25001121, "LPC1752", "UM10360"},
    {0x25001118, "LPC1751", "UM10360"},
    {0x25001110, "LPC1751", "UM10360"}, // early LPC1751 without code read protection
    // UM10470 LPC178x/7x.
    {0x27011132, "LPC1774", "UM10470"},
    {0x27191F43, "LPC1776", "UM10470"},
    {0x27193747, "LPC1777", "UM10470"},
    {0x27193F47, "LPC1778", "UM10470"},
    {0x281D1743, "LPC1785", "UM10470"},
    {0x281D1F43, "LPC1786", "UM10470"},
    {0x281D3747, "LPC1787", "UM10470"},
    {0x281D3F47, "LPC1788", "UM10470"},
    // UM10562 LPC408x/407x (no number for LPC4072).
    {0x47011132, "LPC4074", "UM10562"},
    {0x47191F43, "LPC4076", "UM10562"},
    {0x47193F47, "LPC4078", "UM10562"},
    {0x481D3F47, "LPC4088", "UM10562"},
    // UM10375 LPC1311/13/42/43.
    {0x2C42502B, "LPC1311", "UM10375"},
    {0x1816902B, "LPC1311/01", "UM10375"},
    {0x2C40102B, "LPC1313", "UM10375"},
    {0x1830102B, "LPC1313/01", "UM10375"},
    {0x3D01402B, "LPC1342", "UM10375"},
    {0x3D00002B, "LPC1343", "UM10375"},
    {0x3000002B, "LPC1343", "UM10375"},
    // UM10524 LPC1315/16/17/45/46/47.
    {0x3A010523, "LPC1315", "UM10524"},
    {0x1A018524, "LPC1316", "UM10524"},
    {0x1A020525, "LPC1317", "UM10524"},
    {0x28010541, "LPC1345", "UM10524"},
    {0x08018542, "LPC1346", "UM10524"},
    {0x08020543, "LPC1347", "UM10524"},
    // UM10736 LPC15xx.
    {0x00001517, "LPC1517", "UM10736"},
    {0x00001518, "LPC1518", "UM10736"},
    {0x00001519, "LPC1519", "UM10736"},
    {0x00001547, "LPC1547", "UM10736"},
    {0x00001548, "LPC1548", "UM10736"},
    {0x00001549, "LPC1549", "UM10736"},
    // UM10429 LPC1102/1104.
    {0x2500102B, "LPC1102UK", "UM10429"},
    // UM10398 LPC111x, LPC11D14, LPC11Cxx.
    {0x0A07102B, "LPC1110", "UM10398"},
    {0x1A07102B, "LPC1110", "UM10398"},
    {0x0A16D02B, "LPC1111/002", "UM10398"},
    {0x1A16D02B, "LPC1111/002", "UM10398"},
    {0x041E502B, "LPC1111/101", "UM10398"},
    {0x2516D02B, "LPC1111/102", "UM10398"},
    {0x00010013, "LPC1111/103", "UM10398"},
    {0x0416502B, "LPC1111/201", "UM10398"},
    {0x2516902B, "LPC1111/202", "UM10398"},
    {0x00010012, "LPC1111/203", "UM10398"},
    {0x042D502B, "LPC1112/101", "UM10398"},
    {0x2524D02B, "LPC1112/102", "UM10398"},
    {0x0A24902B, "LPC1112/102", "UM10398"},
    {0x1A24902B, "LPC1112/102", "UM10398"},
    {0x0A23902B, "LPC1112/102", "UM10398"},
    {0x1A23902B, "LPC1112/102", "UM10398"},
    {0x00020023, "LPC1112/103", "UM10398"},
    {0x0425502B, "LPC1112/201", "UM10398"},
    {0x2524902B, "LPC1112/202", "UM10398"},
    {0x00020022, "LPC1112/203", "UM10398"},
    {0x0434502B, "LPC1113/201", "UM10398"},
    {0x2532902B, "LPC1113/202", "UM10398"},
    {0x00030032, "LPC1113/203", "UM10398"},
    {0x0434102B, "LPC1113/301", "UM10398"},
    {0x2532102B, "LPC1113/302", "UM10398"},
    {0x00030030, "LPC1113/303", "UM10398"},
    {0x0A40902B, "LPC1114/102", "UM10398"},
    {0x1A40902B, "LPC1114/102", "UM10398"},
    {0x0444502B, "LPC1114/201", "UM10398"},
    {0x2540902B, "LPC1114/202", "UM10398"},
    {0x00040042, "LPC1114/203", "UM10398"},
    {0x0444102B, "LPC1114/301", "UM10398"},
    {0x2540102B, "LPC1114/302 LPC11D14/302", "UM10398"},
    {0x00040040, "LPC1114/303", "UM10398"},
    {0x00040060, "LPC1114/323", "UM10398"},
    {0x00040070, "LPC1114/333", "UM10398"},
    {0x00050080, "LPC1115/303", "UM10398"},
    {0x1421102B, "LPC11C12/301", "UM10398"},
    {0x1440102B, "LPC11C14/301", "UM10398"},
    {0x1431102B, "LPC11C22/301", "UM10398"},
    {0x1430102B, "LPC11C24/301", "UM10398"},
    // UM10518 LPC11Exx.
    {0x293E902B, "LPC11E11/101", "UM10518"},
    {0x2954502B, "LPC11E12/201", "UM10518"},
    {0x296A102B, "LPC11E13/301", "UM10518"},
    {0x2980102B, "LPC11E14/401", "UM10518"},
    {0x0000BC41, "LPC11E35/501", "UM10518"},
    {0x00009C41, "LPC11E36/501", "UM10518"},
    {0x00007C45, "LPC11E37H/401", "UM10518"},
    {0x00007C41, "LPC11E37/501", "UM10518"},
    // UM10462 LPC11Uxx.
    {0x095C802B, "LPC11U12/201", "UM10462"},
    {0x295C802B, "LPC11U12/201", "UM10462"},
    {0x097A802B, "LPC11U13/201", "UM10462"},
    {0x297A802B, "LPC11U13/201", "UM10462"},
    {0x0998802B, "LPC11U14/201", "UM10462"},
    {0x2998802B, "LPC11U14/201", "UM10462"},
    {0x2972402B, "LPC11U23/301", "UM10462"},
    {0x2988402B, "LPC11U24/301", "UM10462"},
    {0x2980002B, "LPC11U24/401", "UM10462"},
    {0x0003D440, "LPC11U34/311", "UM10462"},
    {0x0001CC40, "LPC11U34/421", "UM10462"},
    {0x0001BC40, "LPC11U35/401", "UM10462"},
    {0x0000BC40, "LPC11U35/501", "UM10462"},
    {0x00019C40, "LPC11U36/401", "UM10462"},
    {0x00017C40, "LPC11U37/401", "UM10462"},
    {0x00007C44, "LPC11U37H/401", "UM10462"},
    {0x00007C40, "LPC11U37/501", "UM10462"},
    // UM10732 LPC11U6x/E6x.
    {0x0000DCC1, "LPC11E66", "UM10732"},
    {0x0000BC81, "LPC11E67", "UM10732"},
    {0x00007C01, "LPC11E68", "UM10732"},
    {0x0000DCC8, "LPC11U66", "UM10732"},
    {0x0000BC88, "LPC11U67", "UM10732"},
    {0x0000BC80, "LPC11U67", "UM10732"},
    {0x00007C08, "LPC11U68", "UM10732"},
    {0x00007C00, "LPC11U68", "UM10732"},
    // UM10441 LPC122x.
    {0x3640C02B, "LPC1224/101", "UM10441"},
    {0x3642C02B, "LPC1224/121", "UM10441"},
    {0x3650002B, "LPC1225/301", "UM10441"},
    {0x3652002B, "LPC1225/321", "UM10441"},
    {0x3660002B, "LPC1226/301", "UM10441"},
    {0x3670002B, "LPC1227/301 LPC12D27/301", "UM10441"},
    // UM10601 LPC81x. The catalogue names the LPC812M101 packages LPC811M101.
    {0x00008100, "LPC810M021FN8", "UM10601"},
    {0x00008110, "LPC811M001JDH16", "UM10601"},
    {0x00008120, "LPC811M101JDH16", "UM10601"},
    {0x00008121, "LPC811M101JD20", "UM10601"},
    {0x00008122, "LPC811M101JDH20 LPC811M101JTB16", "UM10601"},
    // UM10800 LPC82x.
    {0x00008221, "LPC822M101JHI33", "UM10800"},
    {0x00008222, "LPC822M101JDH20", "UM10800"},
    {0x00008241, "LPC824M201JHI33", "UM10800"},
    {0x00008242, "LPC824M201JDH20", "UM10800"},
    // UM11021 LPC83x.
    {0x00008322, "LPC832M101FDH20", "UM11021"},
    {0x00008341, "LPC834M101FHI33", "UM11021"},
    // UM11029 LPC84x.
    {0x00008441, "LPC844M201JBD64", "UM11029"},
    {0x00008442, "LPC844M201JBD48", "UM11029"},
    {0x00008443, "LPC844M201JHI48", "UM11029"},
    {0x00008444, "LPC844M201JHI33", "UM11029"},
    {0x00008451, "LPC845M301JBD64", "UM11029"},
    {0x00008452, "LPC845M301JBD48", "UM11029"},
    {0x00008453, "LPC845M301JHI48", "UM11029"},
    {0x00008454, "LPC845M301JHI33", "UM11029"},
    // UM11045 LPC802. The manual's HI33 package is the catalogue's LPC802M011JHI33.
    {0x00008021, "LPC802M001JDH20", "UM11045"},
    {0x00008022, "LPC802M011JDH20", "UM11045"},
    {0x00008023, "LPC802M001JDH16", "UM11045"},
    {0x00008024, "LPC802M011JHI33", "UM11045"},
    // UM11065 LPC804.
    {0x00008040, "LPC804M101JBD64", "UM11065"},
    {0x00008041, "LPC804M101JDH20", "UM11065"},
    {0x00008042, "LPC804M101JDH24", "UM11065"},
    {0x00008043, "LPC804M111JDH24", "UM11065"},
    {0x00008044, "LPC804M101JHI33", "UM11065"},
    // UM11074 LPC8N04.
    {0x00008A04, "LPC8N04", "UM11074"},
    // UM10912 LPC546xx.
    {0x7F954605, "LPC54605J256", "UM10912"},
    {0xFFF54605, "LPC54605J512", "UM10912"},
    {0x7F954606, "LPC54606J256", "UM10912"},
    {0xFFF54606, "LPC54606J512", "UM10912"},
    {0x7F954607, "LPC54607J256", "UM10912"},
    {0xFFF54607, "LPC54607J512", "UM10912"},
    {0xFFF54608, "LPC54608J512", "UM10912"},
    {0x7F954616, "LPC54616J256", "UM10912"},
    {0xFFF54616, "LPC54616J512", "UM10912"},
    {0xFFF54618, "LPC54618J512", "UM10912"},
    {0xFFF54628, "LPC54628J512", "UM10912"},
    // UM10430 LPC18xx, first identification word.
    {0xF0009830, "LPC1850", "UM10430"},
    {0xF0009A30, "LPC1830", "UM10430"},
    {0xF00A9B3C, "LPC1820", "UM10430"},
    {0xF00B1B3F, "LPC1810", "UM10430"},
    {0xF001D830, "LPC1812 LPC1813 LPC1815 LPC1817 LPC1822 LPC1823 LPC1825 LPC1827 LPC1853 LPC1857",
     "UM10430"},
    {0xF001DA30, "LPC1833 LPC1837", "UM10430"},
    // UM10503 LPC43xx, first identification word.
    {0xA00A8B3F, "LPC4310", "UM10503"},
    {0xA0008B3C, "LPC4320", "UM10503"},
    {0xA0000A30, "LPC4330", "UM10503"},
    {0xA0000830, "LPC4350", "UM10503"},
    {0xA001C830, "LPC4353 LPC4357", "UM10503"},
};

const device_record* record_named(std::string_view name) {
    const device_record* table = device_table();
    for (int i = 0; i < device_table_size(); ++i) {
        if (name == table[i].name)
            return &table[i];
    }
    return nullptr;
}

// Calls found(record) for each record the row names, in order, until it returns false.
template <typename F> void for_each_named(const part_id_row& row, F found) {
    std::string_view names(row.names);
    while (!names.empty()) {
        const size_t space = names.find(' ');
        const std::string_view name = names.substr(0, space);
        names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        if (const device_record* record = record_named(name); record != nullptr && !found(*record))
            return;
    }
}

} // namespace

std::span<const part_id_row> part_id_rows() {
    return rows;
}

const part_id_row* part_id_row_of(uint32_t part_id) {
    for (const part_id_row& row : rows) {
        if (row.part_id == part_id)
            return &row;
    }
    return nullptr;
}

int device_ids_named(const part_id_row& row, int* device_ids, int capacity) {
    int count = 0;
    for_each_named(row, [&](const device_record& record) {
        if (count < capacity)
            device_ids[count] = static_cast<int>(record.device_id);
        ++count;
        return true;
    });
    return count;
}

bool row_names(const part_id_row& row, const device_record& record) {
    bool named = false;
    for_each_named(row, [&](const device_record& candidate) {
        named = &candidate == &record;
        return !named;
    });
    return named;
}

int part_ids_of(const device_record& record, uint32_t* ids, int capacity, const char** manual) {
    int count = 0;
    *manual = nullptr;
    for (const part_id_row& row : rows) {
        if (!row_names(row, record))
            continue;
        if (count < capacity)
            ids[count] = row.part_id;
        if (count == 0)
            *manual = row.manual;
        ++count;
    }
    return count;
}

} // namespace korrin
