// Version 7.3 MAT files (HDF5 with MATLAB's 512-byte header) made for the readers'
// tests, whole or damaged as HDF5 itself would never write them.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <hdf5.h>
#include <string>
#include <vector>

#include "files/mat_bytes_fixture.h"

namespace quorvex::files::fixture {

// The 128-byte header of a MAT file of the given version word (0x0100 or 0x0200).
inline std::string matHeader(std::uint16_t version) {
    std::string header(128, ' ');
    const std::string text = "MATLAB 7.3 MAT-file, written by a test";
    header.replace(0, text.size(), text);
    std::memset(&header[116], 0, 8);
    std::memcpy(&header[124], &version, 2);
    header[126] = 'I';
    header[127] = 'M';
    return header;
}

// How a dataset of a version 7.3 file is made.
struct Mat73Dataset {
    const char* name = "px";
    hsize_t rows = 1, columns = 1;      // MATLAB's shape (HDF5 keeps it reversed)
    hid_t type = H5T_IEEE_F64LE;        // as stored
    const char* matlabClass = "double";
    hsize_t chunkColumns = 0;           // 0: contiguous; else chunks of 1 x chunkColumns
    bool deflate = false;
    unsigned deflateLevel = 3;          // zlib's level, 1 to 9
    hsize_t writtenColumns = 0;         // columns of `values` written from the start (chunked: partly)
    std::vector<double> values;         // rows x writtenColumns, written as doubles
};

// Writes the datasets as MATLAB lays out a version 7.3 file.
inline void writeMat73(const std::string& path, const std::vector<Mat73Dataset>& datasets) {
    const hid_t creation = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_userblock(creation, 512);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, creation, H5P_DEFAULT);
    for (const Mat73Dataset& d : datasets) {
        const hsize_t dims[2] = {d.columns, d.rows};
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        if (d.chunkColumns > 0) {
            const hsize_t chunk[2] = {d.chunkColumns, d.rows};
            H5Pset_chunk(properties, 2, chunk);
            if (d.deflate) H5Pset_deflate(properties, d.deflateLevel);
        }
        const hid_t dataset = H5Dcreate2(file, d.name, d.type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
        if (d.writtenColumns > 0) {
            const hsize_t start[2] = {0, 0}, count[2] = {d.writtenColumns, d.rows};
            const hid_t part = H5Screate_simple(2, count, nullptr);
            const hid_t chosen = H5Scopy(space);
            H5Sselect_hyperslab(chosen, H5S_SELECT_SET, start, nullptr, count, nullptr);
            H5Dwrite(dataset, H5T_NATIVE_DOUBLE, part, chosen, H5P_DEFAULT, d.values.data());
            H5Sclose(chosen);
            H5Sclose(part);
        }
        const hid_t text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, std::strlen(d.matlabClass));
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const hid_t attribute = H5Acreate2(dataset, "MATLAB_class", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attribute, text, d.matlabClass);
        H5Aclose(attribute);
        H5Sclose(scalar);
        H5Tclose(text);
        H5Dclose(dataset);
        H5Pclose(properties);
        H5Sclose(space);
    }
    H5Fclose(file);
    H5Pclose(creation);
    std::string bytes = bytesOf(path);
    bytes.replace(0, 128, matHeader(0x0200));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A version 7.3 file whose px is 1 x `columns` uint8 ones, deflated in one chunk, as
// MATLAB's save -v7.3 stores small whole numbers: far more values than the file has
// bytes, and eight times as many bytes again once read as doubles.
inline void deflatedUint8Ones(const std::string& path, hsize_t columns) {
    Mat73Dataset px;
    px.columns = columns;
    px.type = H5T_STD_U8LE;
    px.matlabClass = "uint8";
    px.chunkColumns = columns;
    px.deflate = true;
    px.deflateLevel = 9;
    px.writtenColumns = columns;
    px.values.assign(columns, 1.0);
    writeMat73(path, {px});
}

// A version 7.3 file whose px (1 x 500, chunks of 1 x 100) claims chunks of 228 x 100,
// past its maximum shape: the damage that made HDF5's own read overflow a buffer.
// Empty when the layout could not be found to rewrite.
inline std::string chunkBeyondShape(const std::string& path) {
    Mat73Dataset px;
    px.columns = 500;
    px.chunkColumns = 100;
    px.writtenColumns = 500;
    for (int i = 0; i < 500; ++i) px.values.push_back(1e-4 * i);
    writeMat73(path, {px});
    std::string bytes = bytesOf(path);
    // The chunked layout message: version 3, class 2, rank 3 (the last dimension is the
    // value's size), the chunk index's address, then the chunk's dimensions.
    const std::string sizes("\x64\0\0\0\x01\0\0\0\x08\0\0\0", 12);
    for (std::size_t at = bytes.find(sizes); at != std::string::npos; at = bytes.find(sizes, at + 1)) {
        if (at >= 11 && bytes.compare(at - 11, 3, "\x03\x02\x03") == 0) {
            putU32(bytes, at + 4, 228);
            return bytes;
        }
    }
    return "";
}

}  // namespace quorvex::files::fixture
