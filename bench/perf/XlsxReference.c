/* The reference of bench_perf's XLSX-export figure: every candidate's 13 columns from the SQLite
   file into one worksheet, with libxlsxwriter in constant_memory mode.
     bench_xlsx_reference DATABASE OUT.xlsx */
#include <sqlite3.h>
#include <xlsxwriter.h>

int main(int argc, char** argv)
{
    sqlite3* db;
    sqlite3_stmt* s;
    if (argc != 3 || sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, 0) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT KH, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, kc, zkcj, "
                               "ceshihege, photo FROM candidates ORDER BY id", -1, &s, 0) != SQLITE_OK)
        return 2;
    lxw_workbook_options options = {.constant_memory = LXW_TRUE};
    lxw_workbook* book = workbook_new_opt(argv[2], &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, NULL);
    for (int c = 0; c < 13; ++c)
        worksheet_write_string(sheet, 0, (lxw_col_t)c, sqlite3_column_name(s, c), NULL);
    for (lxw_row_t r = 1; sqlite3_step(s) == SQLITE_ROW; ++r)
        for (int c = 0; c < 13; ++c)
            if (sqlite3_column_type(s, c) != SQLITE_NULL)
                worksheet_write_string(sheet, r, (lxw_col_t)c, (const char*)sqlite3_column_text(s, c), NULL);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
