/*
 * Holds the fixed tables that tie windows and controls to message numbers, and joins the texts
 * that are made of several parts. Plain labels are handed out as rows with a number in them, and
 * the caller turns that number into text. Composite texts are found by window and control and
 * joined here, with messages read through DT at that moment. No table stores translated text, so
 * the tables stay the same over a language switch, while strings built earlier do not follow it
 * and have to be built again. The tables are compile-time constants, so nothing has to be set up
 * before the first call.
 */
#include "core/common/language_tables.h"

#include <algorithm>
#include <iterator>

#include "core/common/catalogue.h"
#include "core/common/version.h"

namespace quindrell::common {

namespace {

// One row sets one property of one control, so a list control needs a row for each column or item:
// ListView1 of Tdescomprimirf maps columns 0 to 5 to messages 237 to 242. Rows with the same index
// meaning must stay in index order, because controlLabelsFor keeps the table order. A message
// number may serve several controls: Button4 and Button5 of Tcomprimirf both use 346, and
// Topcionesf and Tdestructorf share 519 to 525, so a change to such a message shows in each of
// them. No window and control pair here also stands in kComposites, which keeps a single source
// for each text.
constexpr ControlLabel kControlLabels[] = {
    // Tquindrellf
    {"Tquindrellf", "Button1", LabelProperty::Caption, 0, 3},
    {"Tquindrellf", "Button2", LabelProperty::Caption, 0, 4},
    {"Tquindrellf", "Button3", LabelProperty::Caption, 0, 5},
    {"Tquindrellf", "BitBtn5", LabelProperty::Caption, 0, 6},
    {"Tquindrellf", "BitBtn6", LabelProperty::Caption, 0, 7},
    {"Tquindrellf", "BitBtn7", LabelProperty::Caption, 0, 8},
    {"Tquindrellf", "Button4", LabelProperty::Caption, 0, 9},
    {"Tquindrellf", "MenuItem1", LabelProperty::Caption, 0, 10},
    {"Tquindrellf", "MenuItem4", LabelProperty::Caption, 0, 11},
    {"Tquindrellf", "MenuItem2", LabelProperty::Caption, 0, 12},
    {"Tquindrellf", "MenuItem5", LabelProperty::Caption, 0, 13},
    {"Tquindrellf", "MenuItem6", LabelProperty::Caption, 0, 14},
    {"Tquindrellf", "MenuItem7", LabelProperty::Caption, 0, 15},
    {"Tquindrellf", "MenuItem9", LabelProperty::Caption, 0, 16},
    {"Tquindrellf", "MenuItem13", LabelProperty::Caption, 0, 17},
    {"Tquindrellf", "MenuItem3", LabelProperty::Caption, 0, 18},
    {"Tquindrellf", "MenuItem15", LabelProperty::Caption, 0, 19},
    {"Tquindrellf", "MenuItem16", LabelProperty::Caption, 0, 20},
    {"Tquindrellf", "MenuItem18", LabelProperty::Caption, 0, 21},
    {"Tquindrellf", "MenuItem19", LabelProperty::Caption, 0, 22},
    {"Tquindrellf", "MenuItem20", LabelProperty::Caption, 0, 23},
    {"Tquindrellf", "MenuItem21", LabelProperty::Caption, 0, 24},
    {"Tquindrellf", "MenuItem30", LabelProperty::Caption, 0, 500},
    {"Tquindrellf", "GroupBox2", LabelProperty::Caption, 0, 25},
    {"Tquindrellf", "GroupBox1", LabelProperty::Caption, 0, 26},
    {"Tquindrellf", "Label1", LabelProperty::Caption, 0, 27},
    {"Tquindrellf", "Label2", LabelProperty::Caption, 0, 28},
    {"Tquindrellf", "Label3", LabelProperty::Caption, 0, 29},
    {"Tquindrellf", "StaticText5", LabelProperty::Caption, 0, 30},
    {"Tquindrellf", "Label4", LabelProperty::Caption, 0, 31},
    {"Tquindrellf", "Label6", LabelProperty::Caption, 0, 515},
    // Topcionesf
    {"Topcionesf", "Button1", LabelProperty::Caption, 0, 38},
    {"Topcionesf", "Button2", LabelProperty::Caption, 0, 39},
    {"Topcionesf", "Button4", LabelProperty::Caption, 0, 41},
    {"Topcionesf", "Button3", LabelProperty::Caption, 0, 42},
    {"Topcionesf", "CheckBox5", LabelProperty::Caption, 0, 43},
    {"Topcionesf", "CheckBox1", LabelProperty::Caption, 0, 44},
    {"Topcionesf", "CheckBox8", LabelProperty::Caption, 0, 45},
    {"Topcionesf", "CheckBox10", LabelProperty::Caption, 0, 499},
    {"Topcionesf", "Label2", LabelProperty::Caption, 0, 46},
    {"Topcionesf", "CheckBox2", LabelProperty::Caption, 0, 47},
    {"Topcionesf", "TabSheet1", LabelProperty::Caption, 0, 48},
    {"Topcionesf", "GroupBox1", LabelProperty::Caption, 0, 49},
    {"Topcionesf", "Label1", LabelProperty::Caption, 0, 50},
    {"Topcionesf", "ts1", LabelProperty::Caption, 0, 519},
    {"Topcionesf", "rb1", LabelProperty::Caption, 0, 520},
    {"Topcionesf", "rb2", LabelProperty::Caption, 0, 521},
    {"Topcionesf", "rb3", LabelProperty::Caption, 0, 522},
    {"Topcionesf", "rb4", LabelProperty::Caption, 0, 523},
    {"Topcionesf", "lbl2", LabelProperty::Caption, 0, 524},
    {"Topcionesf", "chk1", LabelProperty::Caption, 0, 525},
    {"Topcionesf", "txt1", LabelProperty::Caption, 0, 545},
    // Tcreditosf
    {"Tcreditosf", "", LabelProperty::Caption, 0, 59},
    {"Tcreditosf", "Label16", LabelProperty::Caption, 0, 59},
    {"Tcreditosf", "Label29", LabelProperty::Caption, 0, 59},
    {"Tcreditosf", "Label4", LabelProperty::Caption, 0, 60},
    {"Tcreditosf", "Label2", LabelProperty::Caption, 0, 61},
    {"Tcreditosf", "Label1", LabelProperty::Caption, 0, 62},
    {"Tcreditosf", "Label10", LabelProperty::Caption, 0, 63},
    {"Tcreditosf", "Label39", LabelProperty::Caption, 0, 64},
    {"Tcreditosf", "Label9", LabelProperty::Caption, 0, 65},
    // Tlicenciaf
    {"Tlicenciaf", "", LabelProperty::Caption, 0, 66},
    // Tupdatef
    {"Tupdatef", "Button1", LabelProperty::Caption, 0, 67},
    {"Tupdatef", "", LabelProperty::Caption, 0, 68},
    {"Tupdatef", "Label1", LabelProperty::Caption, 0, 69},
    {"Tupdatef", "Label2", LabelProperty::Caption, 0, 70},
    {"Tupdatef", "Label3", LabelProperty::Caption, 0, 71},
    {"Tupdatef", "Label4", LabelProperty::Caption, 0, 72},
    // Therr_n4mtocod
    {"Therr_n4mtocod", "Button2", LabelProperty::Caption, 0, 74},
    {"Therr_n4mtocod", "Button1", LabelProperty::Caption, 0, 75},
    {"Therr_n4mtocod", "Label4", LabelProperty::Caption, 0, 77},
    {"Therr_n4mtocod", "GroupBox4", LabelProperty::Caption, 0, 78},
    {"Therr_n4mtocod", "Label1", LabelProperty::Caption, 0, 79},
    {"Therr_n4mtocod", "Label2", LabelProperty::Caption, 0, 80},
    {"Therr_n4mtocod", "Edit1", LabelProperty::Text, 0, 81},
    {"Therr_n4mtocod", "GroupBox3", LabelProperty::Caption, 0, 82},
    // Therr_codton4m
    {"Therr_codton4m", "Button2", LabelProperty::Caption, 0, 85},
    {"Therr_codton4m", "Button1", LabelProperty::Caption, 0, 86},
    {"Therr_codton4m", "Label4", LabelProperty::Caption, 0, 88},
    {"Therr_codton4m", "GroupBox3", LabelProperty::Caption, 0, 89},
    {"Therr_codton4m", "GroupBox4", LabelProperty::Caption, 0, 90},
    // Tffac
    {"Tffac", "Button2", LabelProperty::Caption, 0, 92},
    {"Tffac", "Button1", LabelProperty::Caption, 0, 93},
    {"Tffac", "", LabelProperty::Caption, 0, 95},
    // Tyorvif1
    {"Tyorvif1", "Button2", LabelProperty::Caption, 0, 101},
    {"Tyorvif1", "Button3", LabelProperty::Caption, 0, 102},
    {"Tyorvif1", "Button1", LabelProperty::Caption, 0, 103},
    {"Tyorvif1", "Label1", LabelProperty::Caption, 0, 105},
    {"Tyorvif1", "GroupBox1", LabelProperty::Caption, 0, 106},
    {"Tyorvif1", "GroupBox3", LabelProperty::Caption, 0, 107},
    {"Tyorvif1", "Label3", LabelProperty::Caption, 0, 110},
    // Tyorvcheckf
    {"Tyorvcheckf", "Button2", LabelProperty::Caption, 0, 115},
    {"Tyorvcheckf", "Button3", LabelProperty::Caption, 0, 116},
    {"Tyorvcheckf", "Button4", LabelProperty::Caption, 0, 117},
    {"Tyorvcheckf", "Button1", LabelProperty::Caption, 0, 118},
    {"Tyorvcheckf", "Label1", LabelProperty::Caption, 0, 120},
    {"Tyorvcheckf", "GroupBox2", LabelProperty::Caption, 0, 121},
    {"Tyorvcheckf", "Label2", LabelProperty::Caption, 0, 122},
    {"Tyorvcheckf", "Label6", LabelProperty::Caption, 0, 123},
    {"Tyorvcheckf", "Label7", LabelProperty::Caption, 0, 124},
    {"Tyorvcheckf", "Label14", LabelProperty::Caption, 0, 125},
    {"Tyorvcheckf", "Label10", LabelProperty::Caption, 0, 126},
    {"Tyorvcheckf", "Label13", LabelProperty::Caption, 0, 127},
    {"Tyorvcheckf", "Label29", LabelProperty::Caption, 0, 128},
    {"Tyorvcheckf", "GroupBox1", LabelProperty::Caption, 0, 129},
    {"Tyorvcheckf", "Label3", LabelProperty::Caption, 0, 130},
    {"Tyorvcheckf", "Label16", LabelProperty::Caption, 0, 131},
    {"Tyorvcheckf", "Label4", LabelProperty::Caption, 0, 132},
    {"Tyorvcheckf", "Label5", LabelProperty::Caption, 0, 133},
    {"Tyorvcheckf", "GroupBox3", LabelProperty::Caption, 0, 134},
    {"Tyorvcheckf", "Label19", LabelProperty::Caption, 0, 135},
    {"Tyorvcheckf", "Label20", LabelProperty::Caption, 0, 136},
    {"Tyorvcheckf", "Label21", LabelProperty::Caption, 0, 137},
    {"Tyorvcheckf", "Label22", LabelProperty::Caption, 0, 138},
    {"Tyorvcheckf", "Label23", LabelProperty::Caption, 0, 139},
    {"Tyorvcheckf", "Label24", LabelProperty::Caption, 0, 140},
    {"Tyorvcheckf", "Label26", LabelProperty::Caption, 0, 141},
    {"Tyorvcheckf", "Label25", LabelProperty::Caption, 0, 142},
    {"Tyorvcheckf", "Label27", LabelProperty::Caption, 0, 143},
    {"Tyorvcheckf", "Label28", LabelProperty::Caption, 0, 144},
    // Tyorvizrecf
    {"Tyorvizrecf", "Button4", LabelProperty::Caption, 0, 190},
    {"Tyorvizrecf", "Button2", LabelProperty::Caption, 0, 191},
    {"Tyorvizrecf", "Button3", LabelProperty::Caption, 0, 192},
    {"Tyorvizrecf", "Button1", LabelProperty::Caption, 0, 193},
    {"Tyorvizrecf", "Label1", LabelProperty::Caption, 0, 196},
    {"Tyorvizrecf", "GroupBox2", LabelProperty::Caption, 0, 197},
    {"Tyorvizrecf", "Label2", LabelProperty::Caption, 0, 198},
    {"Tyorvizrecf", "Label29", LabelProperty::Caption, 0, 199},
    {"Tyorvizrecf", "GroupBox1", LabelProperty::Caption, 0, 200},
    {"Tyorvizrecf", "Label3", LabelProperty::Caption, 0, 201},
    // Tdescomprimirf
    {"Tdescomprimirf", "Button4", LabelProperty::Caption, 0, 223},
    {"Tdescomprimirf", "Button5", LabelProperty::Caption, 0, 224},
    {"Tdescomprimirf", "Button6", LabelProperty::Caption, 0, 225},
    {"Tdescomprimirf", "Button1", LabelProperty::Caption, 0, 227},
    {"Tdescomprimirf", "Button7", LabelProperty::Caption, 0, 228},
    {"Tdescomprimirf", "Button3", LabelProperty::Caption, 0, 229},
    {"Tdescomprimirf", "Button2", LabelProperty::Caption, 0, 230},
    {"Tdescomprimirf", "Extraerestosarchivos1", LabelProperty::Caption, 0, 231},
    {"Tdescomprimirf", "GroupBox3", LabelProperty::Caption, 0, 233},
    {"Tdescomprimirf", "GroupBox1", LabelProperty::Caption, 0, 234},
    {"Tdescomprimirf", "Label12", LabelProperty::Caption, 0, 235},
    {"Tdescomprimirf", "Label11", LabelProperty::Caption, 0, 236},
    {"Tdescomprimirf", "ListView1", LabelProperty::ColumnTitle, 0, 237},
    {"Tdescomprimirf", "ListView1", LabelProperty::ColumnTitle, 1, 238},
    {"Tdescomprimirf", "ListView1", LabelProperty::ColumnTitle, 2, 239},
    {"Tdescomprimirf", "ListView1", LabelProperty::ColumnTitle, 3, 240},
    {"Tdescomprimirf", "ListView1", LabelProperty::ColumnTitle, 4, 241},
    {"Tdescomprimirf", "ListView1", LabelProperty::ColumnTitle, 5, 242},
    {"Tdescomprimirf", "Label1", LabelProperty::Caption, 0, 243},
    {"Tdescomprimirf", "Label4", LabelProperty::Caption, 0, 244},
    {"Tdescomprimirf", "Label2", LabelProperty::Caption, 0, 245},
    {"Tdescomprimirf", "Label7", LabelProperty::Caption, 0, 246},
    {"Tdescomprimirf", "Label9", LabelProperty::Caption, 0, 247},
    {"Tdescomprimirf", "Label5", LabelProperty::Caption, 0, 249},
    // Tfdesccontra
    {"Tfdesccontra", "", LabelProperty::Caption, 0, 270},
    {"Tfdesccontra", "Label1", LabelProperty::Caption, 0, 271},
    {"Tfdesccontra", "Button1", LabelProperty::Caption, 0, 272},
    {"Tfdesccontra", "Button2", LabelProperty::Caption, 0, 273},
    // TDesc_check
    {"TDesc_check", "Button1", LabelProperty::Caption, 0, 276},
    // Tdesc_recuperacion
    {"Tdesc_recuperacion", "", LabelProperty::Caption, 0, 287},
    {"Tdesc_recuperacion", "Button2", LabelProperty::Caption, 0, 283},
    {"Tdesc_recuperacion", "Button3", LabelProperty::Caption, 0, 284},
    {"Tdesc_recuperacion", "Button1", LabelProperty::Caption, 0, 285},
    {"Tdesc_recuperacion", "Label4", LabelProperty::Caption, 0, 288},
    {"Tdesc_recuperacion", "GroupBox1", LabelProperty::Caption, 0, 289},
    {"Tdesc_recuperacion", "Label5", LabelProperty::Caption, 0, 290},
    {"Tdesc_recuperacion", "GroupBox4", LabelProperty::Caption, 0, 291},
    {"Tdesc_recuperacion", "Label1", LabelProperty::Caption, 0, 292},
    {"Tdesc_recuperacion", "GroupBox3", LabelProperty::Caption, 0, 293},
    {"Tdesc_recuperacion", "Label2", LabelProperty::Caption, 0, 294},
    {"Tdesc_recuperacion", "GroupBox2", LabelProperty::Caption, 0, 295},
    {"Tdesc_recuperacion", "Label3", LabelProperty::Caption, 0, 296},
    // Tfdescomprimir_proceso
    {"Tfdescomprimir_proceso", "SpeedButton1", LabelProperty::Caption, 0, 307},
    {"Tfdescomprimir_proceso", "Speedbutton2", LabelProperty::Caption, 0, 309},
    {"Tfdescomprimir_proceso", "GroupBox3", LabelProperty::Caption, 0, 311},
    {"Tfdescomprimir_proceso", "Label3", LabelProperty::Caption, 0, 312},
    {"Tfdescomprimir_proceso", "GroupBox1", LabelProperty::Caption, 0, 313},
    {"Tfdescomprimir_proceso", "Label1", LabelProperty::Caption, 0, 314},
    {"Tfdescomprimir_proceso", "Label5", LabelProperty::Caption, 0, 315},
    {"Tfdescomprimir_proceso", "CheckBox1", LabelProperty::Caption, 0, 316},
    {"Tfdescomprimir_proceso", "Label17", LabelProperty::Caption, 0, 317},
    {"Tfdescomprimir_proceso", "Label20", LabelProperty::Caption, 0, 318},
    // Tcomprimirf
    {"Tcomprimirf", "Button1", LabelProperty::Caption, 0, 343},
    {"Tcomprimirf", "Button6", LabelProperty::Caption, 0, 345},
    {"Tcomprimirf", "Button4", LabelProperty::Caption, 0, 346},
    {"Tcomprimirf", "Button5", LabelProperty::Caption, 0, 346},
    {"Tcomprimirf", "Button3", LabelProperty::Caption, 0, 347},
    {"Tcomprimirf", "Button2", LabelProperty::Caption, 0, 348},
    {"Tcomprimirf", "GroupBox1", LabelProperty::Caption, 0, 350},
    {"Tcomprimirf", "Label1", LabelProperty::Caption, 0, 351},
    {"Tcomprimirf", "Label2", LabelProperty::Caption, 0, 352},
    {"Tcomprimirf", "Label3", LabelProperty::Caption, 0, 353},
    {"Tcomprimirf", "GroupBox3", LabelProperty::Caption, 0, 354},
    {"Tcomprimirf", "TabSheet1", LabelProperty::Caption, 0, 355},
    {"Tcomprimirf", "RadioButton1", LabelProperty::Caption, 0, 356},
    {"Tcomprimirf", "Label8", LabelProperty::Caption, 0, 357},
    {"Tcomprimirf", "RadioButton2", LabelProperty::Caption, 0, 358},
    {"Tcomprimirf", "RadioButton3", LabelProperty::Caption, 0, 359},
    {"Tcomprimirf", "RadioButton4", LabelProperty::Caption, 0, 359},
    {"Tcomprimirf", "Label7", LabelProperty::Caption, 0, 360},
    {"Tcomprimirf", "Label23", LabelProperty::Caption, 0, 363},
    {"Tcomprimirf", "Label24", LabelProperty::Caption, 0, 364},
    {"Tcomprimirf", "TabSheet2", LabelProperty::Caption, 0, 365},
    {"Tcomprimirf", "RadioButton5", LabelProperty::Caption, 0, 366},
    {"Tcomprimirf", "RadioButton6", LabelProperty::Caption, 0, 367},
    {"Tcomprimirf", "Label10", LabelProperty::Caption, 0, 368},
    {"Tcomprimirf", "Label11", LabelProperty::Caption, 0, 369},
    {"Tcomprimirf", "Label19", LabelProperty::Caption, 0, 370},
    {"Tcomprimirf", "CheckBox1", LabelProperty::Caption, 0, 372},
    {"Tcomprimirf", "RadioButton7", LabelProperty::Caption, 0, 373},
    {"Tcomprimirf", "RadioButton8", LabelProperty::Caption, 0, 374},
    {"Tcomprimirf", "Label12", LabelProperty::Caption, 0, 377},
    {"Tcomprimirf", "CheckBox2", LabelProperty::Caption, 0, 378},
    {"Tcomprimirf", "Label14", LabelProperty::Caption, 0, 380},
    {"Tcomprimirf", "Label16", LabelProperty::Caption, 0, 368},
    {"Tcomprimirf", "Label17", LabelProperty::Caption, 0, 369},
    {"Tcomprimirf", "Label18", LabelProperty::Caption, 0, 381},
    {"Tcomprimirf", "Label26", LabelProperty::Caption, 0, 506},
    {"Tcomprimirf", "Label27", LabelProperty::Caption, 0, 507},
    {"Tcomprimirf", "ComboBox2", LabelProperty::ListItem, 0, 508},
    {"Tcomprimirf", "ComboBox2", LabelProperty::ListItem, 1, 509},
    {"Tcomprimirf", "ComboBox2", LabelProperty::ListItem, 2, 510},
    {"Tcomprimirf", "ComboBox2", LabelProperty::ListItem, 3, 511},
    {"Tcomprimirf", "ComboBox2", LabelProperty::ListItem, 4, 512},
    // Tfseleccionar
    {"Tfseleccionar", "Button1", LabelProperty::Caption, 0, 393},
    {"Tfseleccionar", "Button2", LabelProperty::Caption, 0, 395},
    {"Tfseleccionar", "GroupBox2", LabelProperty::Caption, 0, 398},
    {"Tfseleccionar", "CheckBox1", LabelProperty::Caption, 0, 399},
    {"Tfseleccionar", "CheckBox2", LabelProperty::Caption, 0, 400},
    {"Tfseleccionar", "CheckBox3", LabelProperty::Caption, 0, 401},
    {"Tfseleccionar", "CheckBox4", LabelProperty::Caption, 0, 402},
    {"Tfseleccionar", "CheckBox5", LabelProperty::Caption, 0, 403},
    // Tfbusqueda
    {"Tfbusqueda", "Memo1", LabelProperty::Text, 0, 405},
    {"Tfbusqueda", "GroupBox5", LabelProperty::Caption, 0, 406},
    {"Tfbusqueda", "Label1", LabelProperty::Caption, 0, 407},
    {"Tfbusqueda", "Label2", LabelProperty::Caption, 0, 408},
    {"Tfbusqueda", "Label5", LabelProperty::Caption, 0, 409},
    {"Tfbusqueda", "Label4", LabelProperty::Caption, 0, 410},
    {"Tfbusqueda", "Label7", LabelProperty::Caption, 0, 411},
    {"Tfbusqueda", "Button1", LabelProperty::Caption, 0, 412},
    // Tfcomprimiendo
    {"Tfcomprimiendo", "Speedbutton1", LabelProperty::Caption, 0, 417},
    {"Tfcomprimiendo", "Speedbutton2", LabelProperty::Caption, 0, 418},
    {"Tfcomprimiendo", "Label1", LabelProperty::Caption, 0, 420},
    {"Tfcomprimiendo", "Label4", LabelProperty::Caption, 0, 421},
    {"Tfcomprimiendo", "Label6", LabelProperty::Caption, 0, 422},
    {"Tfcomprimiendo", "Label7", LabelProperty::Caption, 0, 423},
    {"Tfcomprimiendo", "GroupBox3", LabelProperty::Caption, 0, 424},
    {"Tfcomprimiendo", "Label2", LabelProperty::Caption, 0, 425},
    {"Tfcomprimiendo", "Label5", LabelProperty::Caption, 0, 426},
    {"Tfcomprimiendo", "Label3", LabelProperty::Caption, 0, 427},
    {"Tfcomprimiendo", "GroupBox4", LabelProperty::Caption, 0, 428},
    {"Tfcomprimiendo", "Label14", LabelProperty::Caption, 0, 429},
    {"Tfcomprimiendo", "Label18", LabelProperty::Caption, 0, 430},
    {"Tfcomprimiendo", "Label15", LabelProperty::Caption, 0, 431},
    {"Tfcomprimiendo", "Label17", LabelProperty::Caption, 0, 432},
    {"Tfcomprimiendo", "Label20", LabelProperty::Caption, 0, 433},
    {"Tfcomprimiendo", "Label22", LabelProperty::Caption, 0, 434},
    {"Tfcomprimiendo", "Label23", LabelProperty::Caption, 0, 435},
    {"Tfcomprimiendo", "CheckBox1", LabelProperty::Caption, 0, 436},
    // Tesperarf
    {"Tesperarf", "Label1", LabelProperty::Caption, 0, 497},
    // Tdestructorf
    {"Tdestructorf", "lbl1", LabelProperty::Caption, 0, 514},
    {"Tdestructorf", "btn1", LabelProperty::Caption, 0, 518},
    {"Tdestructorf", "grp1", LabelProperty::Caption, 0, 519},
    {"Tdestructorf", "rb1", LabelProperty::Caption, 0, 520},
    {"Tdestructorf", "rb2", LabelProperty::Caption, 0, 521},
    {"Tdestructorf", "rb3", LabelProperty::Caption, 0, 522},
    {"Tdestructorf", "rb4", LabelProperty::Caption, 0, 523},
    {"Tdestructorf", "lbl2", LabelProperty::Caption, 0, 524},
    {"Tdestructorf", "chk1", LabelProperty::Caption, 0, 525},
    {"Tdestructorf", "btn3", LabelProperty::Caption, 0, 526},
    {"Tdestructorf", "lbl3", LabelProperty::Caption, 0, 527},
    {"Tdestructorf", "lbl9", LabelProperty::Caption, 0, 528},
    {"Tdestructorf", "lbl7", LabelProperty::Caption, 0, 529},
    {"Tdestructorf", "lbl13", LabelProperty::Caption, 0, 530},
    {"Tdestructorf", "lbl4", LabelProperty::Caption, 0, 531},
    {"Tdestructorf", "lbl11", LabelProperty::Caption, 0, 532},
    {"Tdestructorf", "lbl8", LabelProperty::Caption, 0, 533},
    {"Tdestructorf", "lbl15", LabelProperty::Caption, 0, 534},
    {"Tdestructorf", "btn2", LabelProperty::Caption, 0, 535},
    {"Tdestructorf", "Button1", LabelProperty::Caption, 0, 39},
};

using Kind = CompositePiece::Kind;

// Marks the place of the version text without holding it; buildComposite puts in QKD_VERSION_TEXTO
// when it reaches the piece. The three helpers are constexpr so that kComposites can be a
// compile-time table, and they fill the fields a kind does not use with an empty view or 0.
constexpr CompositePiece version() { return {Kind::VersionText, {}, 0}; }
// The piece keeps only a view of the text and does not copy it, so the characters must outlive the
// piece. String literals, as used in kComposites, last for the whole program; a view of a
// temporary std::string would dangle.
constexpr CompositePiece fixed(std::string_view text) { return {Kind::Fixed, text, 0}; }
// Stores the number and not the text, which leaves the choice of language to the time of joining.
// The argument is converted to 16 bits at the call, so a number above 65535 would wrap instead of
// being refused: 65537 would become 1. The braces of a kControlLabels row, by contrast, reject a
// constant that does not fit.
constexpr CompositePiece message(std::uint16_t number) { return {Kind::Message, {}, number}; }

// The count before each piece list is written by hand and must match it. Too small a count drops
// the end: with 2 instead of 3, Label20 of Tcomprimirf would lose its closing bracket. A count
// that is too large, up to 4, adds nothing, since unset pieces are of kind Fixed with empty text.
// More than four pieces do not compile. Spaces and punctuation belong in the fixed pieces, because
// nothing is put between parts; Label2 of Tyorvif1 joins messages 108 and 109 directly, so any gap
// must come from the messages. Each window and control pair should appear once, as lookup stops at
// the first match.
constexpr CompositeText kComposites[] = {
    {"Tquindrellf", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(498)}},
    {"Topcionesf", WINDOW_CAPTION, 2, {fixed("Quindrell 200R - "), message(17)}},
    {"Tyorvcheckf", WINDOW_CAPTION, 3, {version(), fixed(" -Yorvizador--> "), message(114)}},
    {"Tyorvizrecf", WINDOW_CAPTION, 3, {version(), fixed(" -Yorvizador--> "), message(195)}},
    {"Tdescomprimirf", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(232)}},
    {"TDesc_check", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(275)}},
    {"Tfdescomprimir_proceso", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(310)}},
    {"Tcomprimirf", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(349)}},
    {"Tfseleccionar", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(396)}},
    {"Tfbusqueda", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(404)}},
    {"Tfcomprimiendo", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(419)}},
    {"Tdestructorf", WINDOW_CAPTION, 3, {version(), fixed(" - "), message(513)}},
    {"QKD_DESCOMPRIMIR", "COMP_CAPTION", 4, {version(), fixed(" - "), message(232), fixed(":")}},
    {"Tdescomprimirf", "Label10", 3, {fixed("1 "), message(248), fixed(" 1")}},
    {"Tcomprimirf", "StaticText1", 2, {fixed("0 "), message(361)}},
    {"Tcomprimirf", "StaticText2", 2, {fixed("0 Mb / "), message(362)}},
    {"Tcomprimirf", "Label20", 3, {fixed("("), message(371), fixed(")")}},
    {"Tyorvif1", "Label2", 2, {message(108), message(109)}},
    {"Tdestructorf", "txt1", 2, {message(516), message(1605)}},
};

// The list macro calls the macro it is given once per constant, and here each call becomes one
// table row: an entry (U, N, 12) turns into {"U", "N", 12}, with its trailing comma. The names are
// made from the tokens of the list itself, so a constant that is renamed or added there changes
// this table with no edit here. The helper macro is needed only for this expansion and is
// undefined right after it, which keeps the name free for other uses.
constexpr MessageConstant kMessageConstants[] = {
#define QUINDRELL_LIST_MESSAGE(unit, name, number) {#unit, #name, number},
    QUINDRELL_MESSAGE_CONSTANTS(QUINDRELL_LIST_MESSAGE)
#undef QUINDRELL_LIST_MESSAGE
};

}  // namespace

// Gives a view of the whole table without copying it. The table has static storage, so the span
// and the names inside its rows stay valid for the whole run, and the rows are constant, so a
// caller cannot change a label for others. Use controlLabelsFor when only one window matters.
std::span<const ControlLabel> controlLabels() { return kControlLabels; }

// Returns copies of the rows of one window, so the caller owns the vector and can keep it across
// language switches; the names in the copied rows still point to literals of the table. The match
// is exact and depends on case. "Tesperarf" gives one row, with message 497, while an unknown name
// gives an empty vector and not an error. A window whose only texts are composites would also get
// nothing here. The argument is needed only during the call.
std::vector<ControlLabel> controlLabelsFor(std::string_view window) {
    std::vector<ControlLabel> rows;
    // The whole table is scanned, so the result does not depend on a window's rows standing
    // together. The copy keeps their relative order, which matters for lists that are filled item
    // by item: the ComboBox2 rows of Tcomprimirf come out as index 0 to 4 with messages 508 to
    // 512.
    std::copy_if(std::begin(kControlLabels), std::end(kControlLabels), std::back_inserter(rows),
                 [window](const ControlLabel& row) { return row.window == window; });
    return rows;
}

// Gives the recipes and not finished texts; a row has to go through buildComposite to become a
// string. The span refers to static data and stays valid after a language switch, unlike the
// strings built from it.
std::span<const CompositeText> compositeTexts() { return kComposites; }

// Works on the row it is given and does no lookup, so it also accepts a CompositeText that is not
// in the table. The result is an independent string that reflects the language at the time of the
// call. For the StaticText1 row of Tcomprimirf it appends "0 " and then the text of message 361.
std::string buildComposite(const CompositeText& composite) {
    std::string text;
    // The second condition limits the loop to the four slots of the array, whatever the count
    // says: a count of 200 still ends after index 3 instead of reading past the row. It also keeps
    // the 8-bit index far from wrapping round. A count of 0 gives an empty string.
    for (std::uint8_t i = 0; i < composite.pieceCount && i < std::size(composite.pieces); ++i) {
        const CompositePiece& piece = composite.pieces[i];
        // The kind decides which field is read, and the other field is ignored. There is no
        // default branch, so a new kind would add nothing to the text until it gets its own case
        // here.
        switch (piece.kind) {
            case Kind::Fixed: text += piece.fixed; break;
            // The message is looked up anew on each build and nothing is cached, which is what
            // makes a second call after a language switch return the new wording.
            case Kind::Message: text += DT(piece.message); break;
            case Kind::VersionText: text += QKD_VERSION_TEXTO; break;
        }
    }
    return text;
}

// Both names must match exactly, including case. For example, "Tcomprimirf" with "Label20" gives
// message 371 in round brackets, while "Label1" of the same window gives an empty string, because
// that control has its text in kControlLabels. An empty result therefore usually means that there
// is no such row, but a composite whose pieces are all empty would look the same, so a caller
// cannot tell the two apart.
std::string compositeText(std::string_view window, std::string_view control) {
    for (const CompositeText& composite : kComposites) {
        // WINDOW_CAPTION is an empty view, and views compare by content, so passing it finds the
        // row that describes the window's own caption. The first match ends the search, and a
        // later row with the same pair would never be reached.
        if (composite.window == window && composite.control == control) return buildComposite(composite);
    }
    return {};
}

// Looks the text up on each call, so it follows the current language; a copy kept by the caller
// does not. The two names must stay equal to those of the row in kComposites, since a mismatch
// would compile and just give an empty string. The row uses the same pieces as the caption of
// Tdescomprimirf plus a final ":", so a change to one of them normally belongs in the other too.
std::string COMP_CAPTION() { return compositeText("QKD_DESCOMPRIMIR", "COMP_CAPTION"); }

// Exposes names and numbers only; the text of an entry still has to be read through DT. No other
// function here uses this table, so it has no effect on labels or composites. As with the other
// tables, the span points to static data and needs no copy.
std::span<const MessageConstant> messageConstants() { return kMessageConstants; }

}  // namespace quindrell::common
